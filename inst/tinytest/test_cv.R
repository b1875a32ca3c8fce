# krigingCV's closed form against leave-one-out done by brute force: each
# site left out in turn and predicted by krigingPredict from the others, at
# the same parameters.
set.seed(5)
sites <- matrix(runif(50, 0, 2), ncol = 2)
obs <- 1 + cos(2 * sites[, 1]) + sites[, 2] + rnorm(25, sd = 0.1)

bruteForce <- function(obs, coords, model, sill, range, smooth, smooth2 = NULL,
                       nugget = 0, mean = NULL) {
    parts <- lapply(seq_along(obs), function(i)
        krigingPredict(obs[-i], coords[-i, , drop = FALSE],
                       coords[i, , drop = FALSE], model, sill, range, smooth,
                       smooth2, mean = mean, nugget = nugget))
    prediction <- vapply(parts, `[[`, 0, "prediction")
    # The error of predicting an observation: the noise-free field's
    # kriging variance plus the measurement error.
    variance <- vapply(parts, `[[`, 0, "variance") + nugget
    data.frame(observed = obs, prediction = prediction, variance = variance,
               residual = obs - prediction,
               zscore = (obs - prediction) / sqrt(variance))
}

cases <- list(
    list(model = "whittleMatern", sill = 1, range = 0.4, smooth = 1.5,
         nugget = 0, mean = NULL),
    list(model = "whittleMatern", sill = 1, range = 0.4, smooth = 1.5,
         nugget = 0.05, mean = NULL),
    list(model = "powerExp", sill = 0.8, range = 0.6, smooth = 1,
         nugget = 0, mean = 2),
    list(model = "cauchy", sill = 1.2, range = 0.3, smooth = 1,
         nugget = 0.2, mean = 2),
    list(model = "caugen", sill = 1, range = 0.5, smooth = 1.5, smooth2 = 1,
         nugget = 0.1, mean = NULL))

for (case in cases) {
    label <- paste(deparse(case), collapse = "")
    cv <- do.call(krigingCV, c(list(obs = obs, coords = sites), case))
    expected <- do.call(bruteForce, c(list(obs = obs, coords = sites), case))
    expect_inherits(cv, c("krigingCV", "data.frame"), info = label)
    expect_identical(names(cv), c("observed", "prediction", "variance",
                                  "residual", "zscore"), info = label)
    for (column in names(expected))
        expect_equal(cv[[column]], expected[[column]], tolerance = 1e-9,
                     info = paste(label, column))
}

# Sites at one place are allowed with a nugget, and left out one at a time
# (the twin still informs the prediction).
twins <- rbind(sites, sites[4, ])
twinObs <- c(obs, obs[4] + 0.3)
cv <- krigingCV(twinObs, twins, "whittleMatern", 1, 0.4, 1.5, nugget = 0.05)
expected <- bruteForce(twinObs, twins, "whittleMatern", 1, 0.4, 1.5, nugget = 0.05)
expect_equal(cv$prediction, expected$prediction, tolerance = 1e-9)
expect_equal(cv$variance, expected$variance, tolerance = 1e-9)

# One site with a known mean: its prediction is the mean, its variance the
# sill plus the nugget.
single <- krigingCV(3, rbind(c(0, 0)), "powerExp", 2, 1, 1, nugget = 0.5, mean = 1)
expect_identical(unlist(single[1, ]),
                 c(observed = 3, prediction = 1, variance = 2.5, residual = 2,
                   zscore = 2 / sqrt(2.5)))

# From a fit: the fitted parameters, the mean estimated again when the fit
# estimated it, the fixed one otherwise.
for (mean in list(NULL, 2)) {
    fit <- krigingFit(obs, sites, smooth = 1.5, nugget = TRUE, mean = mean)
    p <- coef(fit)
    expect_identical(krigingCV(fit),
                     krigingCV(obs, sites, "whittleMatern", p[["sill"]], p[["range"]],
                               p[["smooth"]], nugget = p[["nugget"]], mean = mean))
}
caugenFit <- krigingFit(obs, sites, "caugen", smooth = 1.5, smooth2 = 1)
expect_identical(krigingCV(caugenFit),
                 krigingCV(obs, sites, "caugen", coef(caugenFit)[["sill"]],
                           coef(caugenFit)[["range"]], 1.5, 1))

# The summary is of the columns.
cv <- krigingCV(obs, sites, "whittleMatern", 1, 0.4, 1.5, nugget = 0.05)
s <- summary(cv)
expect_equal(c(s$meanError, s$rmse, s$meanZscore, s$meanSquaredZscore, s$beyond2),
             c(mean(cv$residual), sqrt(mean(cv$residual^2)), mean(cv$zscore),
               mean(cv$zscore^2), mean(abs(cv$zscore) > 2)))
expect_stdout(print(s), "root mean squared error")
expect_stdout(print(cv), "Leave-one-out cross-validation at 25 sites")

# Errors name the argument.
errors <- list(
    list(list(obs = obs[-1]), "'obs' has 24 value\\(s\\) but 'coords' has 25 site\\(s\\)"),
    list(list(obs = "a"), "'obs' must be a numeric vector"),
    list(list(sill = -1), "'sill' must be positive"),
    list(list(nugget = -1), "'nugget' must not be negative"),
    list(list(mean = NA), "'mean' must be a single finite number"),
    list(list(nuget = 0.1), "krigingCV\\(\\): unused argument\\(s\\) 'nuget'"),
    list(list(coords = rbind(sites[-25, ], sites[1, ])),
         "sites 1 and 25 of 'coords' are at the same place"),
    list(list(obs = 1, coords = rbind(c(0, 0))),
         "with an estimated mean needs at least 2 sites"),
    list(list(mean = 1e308), "the leave-one-out residuals overflow"))
for (case in errors) {
    args <- modifyList(list(obs = obs, coords = sites, model = "whittleMatern",
                            sill = 1, range = 0.4, smooth = 1.5), case[[1]])
    expect_error(do.call(krigingCV, args), pattern = case[[2]], info = case[[2]])
}
expect_error(krigingCV(fit, nugget = 1), "unused argument\\(s\\) 'nugget'")

# gstat's krige.cv at the same parameters (vgm psill = sill, "Mat" with
# kappa = smooth, range = range, nugget = nugget; formula z ~ 1 for an
# estimated mean, beta for a known one) gives the same predictions,
# variances (the nugget included) and standardised residuals.
if (requireNamespace("gstat", quietly = TRUE) && requireNamespace("sp", quietly = TRUE)) {
    data("meuse", package = "sp", envir = environment())
    meuseKm <- data.frame(x = meuse$x / 1000, y = meuse$y / 1000, z = log(meuse$zinc))
    variogram <- gstat::vgm(psill = 0.6, model = "Mat", range = 0.3, nugget = 0.05,
                            kappa = 1.2)
    for (mean in list(NULL, 6)) {
        ours <- krigingCV(meuseKm$z, meuseKm[, c("x", "y")], "whittleMatern",
                          sill = 0.6, range = 0.3, smooth = 1.2, nugget = 0.05,
                          mean = mean)
        theirs <- gstat::krige.cv(z ~ 1, locations = ~x + y, data = meuseKm,
                                  model = variogram, beta = mean, verbose = FALSE)
        expect_equal(ours$prediction, theirs$var1.pred, tolerance = 1e-10)
        expect_equal(ours$variance, theirs$var1.var, tolerance = 1e-10)
        expect_equal(ours$zscore, theirs$zscore, tolerance = 1e-10)
    }
}
