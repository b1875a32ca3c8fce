# Geometric anisotropy in gstat's convention, c(angle, ratio): against
# gstat's vgm(anis = ), against covariances from the anisotropic distance
# written as a quadratic form, its symmetries, and a fit that recovers a
# known anisotropy.
source("helpers.R", local = TRUE)

# The anisotropic distance from the definition: the range is `range` along
# the unit vector at `angle` degrees clockwise from north and ratio * range
# across it, h' A h with A = e e' + f f' / ratio^2.
anisotropicDistance <- function(a, b, angle, ratio) {
    theta <- angle * pi / 180
    major <- c(sin(theta), cos(theta))
    minor <- c(cos(theta), -sin(theta))
    metric <- tcrossprod(major) + tcrossprod(minor) / ratio^2
    out <- matrix(0, nrow(a), nrow(b))
    for (i in seq_len(nrow(a))) {
        h <- t(b) - a[i, ]
        out[i, ] <- sqrt(colSums(h * (metric %*% h)))
    }
    out
}

set.seed(8)
sites <- matrix(runif(60, 0, 10), ncol = 2)
obs <- sin(sites[, 1]) + cos(sites[, 2] / 2) + rnorm(30, sd = 0.1)
targets <- matrix(runif(40, 0, 10), ncol = 2)

# ---- Weights from the definition ------------------------------------------------
invCov <- randomSpd(30)
for (anis in list(c(0, 0.5), c(30, 0.3), c(90, 0.8), c(135, 1), c(-20, 0.25))) {
    label <- paste(anis, collapse = ", ")
    got <- krigingWeights(invCov, sites, targets, "powerExp", 1.3, 2, 1.5,
                          anisotropy = anis)
    cov <- refCovariance(anisotropicDistance(sites, targets, anis[[1]], anis[[2]]),
                         "powerExp", 1.3, 2, 1.5)
    expect_equal(got, invCov %*% cov, tolerance = 1e-12, info = label)
}

# ---- gstat ------------------------------------------------------------------
if (requireNamespace("gstat", quietly = TRUE) && requireNamespace("sp", quietly = TRUE)) {
    frame <- data.frame(x = sites[, 1], y = sites[, 2], z = obs)
    sp::coordinates(frame) <- ~ x + y
    grid <- data.frame(x = targets[, 1], y = targets[, 2])
    sp::coordinates(grid) <- ~ x + y
    cases <- list(
        list(anis = c(30, 0.4), formula = z ~ 1, trend = ~ 1,
             vgm = function(a) gstat::vgm(0.8, "Exp", 3, 0.05, anis = a),
             smooth = 0.5, nugget = 0.05, mean = NULL),
        list(anis = c(120, 0.25), formula = z ~ 1, trend = ~ 1,
             vgm = function(a) gstat::vgm(0.8, "Mat", 4, 0, kappa = 1.5, anis = a),
             smooth = 1.5, nugget = 0, mean = NULL),
        # Simple kriging (gstat's beta) and universal kriging.
        list(anis = c(75, 0.6), formula = z ~ 1, trend = ~ 1,
             vgm = function(a) gstat::vgm(1.1, "Exp", 2.5, 0.1, anis = a),
             smooth = 0.5, nugget = 0.1, mean = 0.3),
        list(anis = c(160, 0.5), formula = z ~ x + y, trend = ~ x + y,
             vgm = function(a) gstat::vgm(0.8, "Mat", 3, 0.02, kappa = 0.8, anis = a),
             smooth = 0.8, nugget = 0.02, mean = NULL))
    for (case in cases) {
        label <- paste(case$anis, collapse = ", ")
        model <- case$vgm(case$anis)
        theirs <- gstat::krige(case$formula, frame, grid, model = model,
                               beta = case$mean, debug.level = 0)
        ours <- krigingPredict(obs, sites, targets, "whittleMatern",
                               sum(model$psill[model$model != "Nug"]),
                               model$range[model$model != "Nug"], case$smooth,
                               nugget = case$nugget, mean = case$mean,
                               trend = case$trend, anisotropy = case$anis)
        expect_equal(unname(ours$prediction), theirs$var1.pred, tolerance = 1e-8,
                     info = label)
        expect_equal(unname(ours$variance) + case$nugget, theirs$var1.var,
                     tolerance = 1e-8, info = label)
        cv <- gstat::krige.cv(case$formula, frame, model = model, beta = case$mean,
                              debug.level = 0)
        loo <- krigingCV(obs, sites, "whittleMatern",
                         sum(model$psill[model$model != "Nug"]),
                         model$range[model$model != "Nug"], case$smooth,
                         nugget = case$nugget, mean = case$mean,
                         trend = case$trend, anisotropy = case$anis)
        expect_equal(loo$prediction, cv$var1.pred, tolerance = 1e-8, info = label)
        expect_equal(loo$variance, cv$var1.var, tolerance = 1e-8, info = label)
    }
}

# ---- Symmetries ------------------------------------------------------------------
# A direction has one axis: angle and angle + 180 are the same anisotropy;
# ratio 1 is isotropic whatever the angle.
krige <- function(anisotropy)
    krigingPredict(obs, sites, targets, "cauchy", 1, 2, 1.2, nugget = 0.01,
                   anisotropy = anisotropy)
expect_equal(krige(c(30, 0.4)), krige(c(210, 0.4)), tolerance = 1e-12)
expect_equal(krige(c(57, 1)), krige(NULL), tolerance = 1e-12)
# The angle turns the field: with sites and targets rotated by 90 degrees
# clockwise about the origin (x, y) -> (y, -x), angle + 90 gives the same.
turn <- function(xy) cbind(xy[, 2], -xy[, 1])
expect_equal(unname(krigingPredict(obs, turn(sites), turn(targets), "cauchy", 1, 2,
                                   1.2, nugget = 0.01,
                                   anisotropy = c(120, 0.4))$prediction),
             unname(krige(c(30, 0.4))$prediction), tolerance = 1e-10)

# ---- Bad anisotropies --------------------------------------------------------------
bad <- list(
    list(c(30), "'anisotropy' must be NULL or c\\(angle, ratio\\)"),
    list(c(30, NA), "'anisotropy' must be NULL or c\\(angle, ratio\\)"),
    list("30, 0.5", "'anisotropy' must be NULL or c\\(angle, ratio\\)"),
    list(c(30, 0), "'anisotropy' ratio \\(its second element\\) must lie in \\(0, 1\\]"),
    list(c(30, 1.5), "'anisotropy' ratio \\(its second element\\) must lie in \\(0, 1\\]"))
for (case in bad) {
    expect_error(krige(case[[1]]), case[[2]], info = deparse1(case[[1]]))
    expect_error(krigingWeights(invCov, sites, targets, "cauchy", 1, 2, 1.2,
                                anisotropy = case[[1]]), case[[2]],
                 info = deparse1(case[[1]]))
}
line <- cbind(sort(runif(10)))
expect_error(krigingPredict(sin(line[, 1]), line, line, "cauchy", 1, 1, 1,
                            anisotropy = c(0, 0.5)),
             "'anisotropy' is for coordinates in 2 dimensions; 'coords' has 1")
expect_error(krigingFit(sin(line[, 1]), line, "cauchy", smooth = 1, anisotropy = TRUE),
             "'anisotropy' is for coordinates in 2 dimensions; 'coords' has 1")

# ---- The fit -----------------------------------------------------------------------
# A field with range 0.5 along 30 degrees and 0.15 across it (ratio 0.3),
# sampled at 300 sites: the fit finds the direction and the ratio, and its
# log-likelihood is the plain-R one at its estimates.
set.seed(21)
n <- 300
field <- matrix(runif(2 * n), ncol = 2)
truth <- refCovariance(anisotropicDistance(field, field, 30, 0.3),
                       "whittleMatern", 1, 0.5, 1) + 0.01 * diag(n)
z <- 2 + drop(crossprod(chol(truth), rnorm(n)))
fit <- krigingFit(z, field, smooth = 1, nugget = TRUE, anisotropy = TRUE)
p <- coef(fit)
expect_identical(names(p), c("sill", "range", "smooth", "nugget", "angle", "ratio",
                             "trend.(Intercept)"))
expect_true(abs(p[["angle"]] - 30) < 10, info = sprintf("angle %.1f", p[["angle"]]))
expect_true(abs(p[["ratio"]] - 0.3) < 0.1, info = sprintf("ratio %.2f", p[["ratio"]]))
expect_true(p[["angle"]] >= 0 && p[["angle"]] < 180 && p[["ratio"]] <= 1)
expect_identical(attr(logLik(fit), "df"), 6L)
cov <- refCovariance(anisotropicDistance(field, field, p[["angle"]], p[["ratio"]]),
                     "whittleMatern", p[["sill"]], p[["range"]], 1) +
    p[["nugget"]] * diag(n)
r <- z - p[["trend.(Intercept)"]]
expect_equal(fit$logLik, -n / 2 * log(2 * pi) - determinant(cov)$modulus[[1L]] / 2 -
                 sum(r * solve(cov, r)) / 2, tolerance = 1e-10)
# The isotropic fit of the same data is worse by far.
isotropic <- krigingFit(z, field, smooth = 1, nugget = TRUE)
expect_true(fit$logLik > isotropic$logLik + 10)
# Predictions of the fit are krigingPredict's with its anisotropy.
direct <- krigingPredict(z, field, targets / 10, "whittleMatern", p[["sill"]],
                         p[["range"]], 1, nugget = p[["nugget"]],
                         anisotropy = p[c("angle", "ratio")])
expect_identical(predict(fit, targets / 10),
                 list(fit = direct$prediction, se.fit = sqrt(direct$variance)))
expect_identical(krigingCV(fit)$prediction,
                 krigingCV(z, field, "whittleMatern", p[["sill"]], p[["range"]], 1,
                           nugget = p[["nugget"]],
                           anisotropy = p[c("angle", "ratio")])$prediction)
# A fixed anisotropy is kept as given and counts no degree of freedom.
fixed <- krigingFit(z, field, smooth = 1, nugget = TRUE, anisotropy = c(30, 0.3))
expect_identical(coef(fixed)[c("angle", "ratio")], c(angle = 30, ratio = 0.3))
expect_identical(fixed$how[c("angle", "ratio")], c(angle = "fixed", ratio = "fixed"))
expect_identical(attr(logLik(fixed), "df"), 4L)
expect_true(fit$logLik >= fixed$logLik - 1e-6)
