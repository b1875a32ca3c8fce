# The exact simulator, the madogram, extremal coefficients and joint
# exceedances against their formulas.
library(kestrelbanner)

# Margins unit Frechet at every site, and for two sites max(Z1, Z2) / theta
# unit Frechet too, for every model. Twenty KS tests at the 1e-4 level: a
# wrong spectral function (a missing drift, a wrong scale) fails them all.
set.seed(31)
coords <- cbind(c(0, 0.3, 1, 2), c(0, 0.1, 0.5, 0))
cases <- list(
    brownResnick = c(range = 0.5, smooth = 1.2),
    schlather = c(nugget = 0.1, range = 0.4, smooth = 1),
    geometric = c(sigma2 = 2, nugget = 0, range = 0.5, smooth = 1),
    smith = c(cov11 = 0.05, cov12 = 0.01, cov22 = 0.03))
for (model in names(cases)) {
    z <- rmaxstable(2000, coords, model, cases[[model]])
    p <- apply(z, 2L, function(v) ks.test(exp(-1 / v), "punif")$p.value)
    expect_true(all(p > 1e-4), info = model)
    fit <- structure(list(setup = kestrelbanner:::maxStableSetup(model, "whittleMatern", 2L),
                          dependence = cases[[model]]), class = "maxStableFit")
    lag <- coords[2, , drop = FALSE] - coords[1, , drop = FALSE]
    theta <- extremalCoef(fit, if (model == "smith") lag else sqrt(sum(lag^2)))
    m <- pmax(z[, 1], z[, 2]) / theta
    expect_true(ks.test(exp(-1 / m), "punif")$p.value > 1e-4, info = model)
}

# set.seed reproduces a call, bit for bit on 1, 2 and 4 threads, and moves
# R's generator on by the two uniforms of the native generator's key, so
# that what R draws next does not depend on the fields; the first fields of
# a call are those of a shorter call. The number of fields is the number of
# rows.
# R CMD check allows 2 threads; elsewhere 4 as well.
limited <- nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
threadCounts <- if (limited) c(1, 2) else c(1, 2, 4)
for (model in names(cases)) {
    drawn <- lapply(threadCounts, function(threads) {
        set.seed(1)
        z <- rmaxstable(6, coords, model, cases[[model]], threads = threads)
        list(z = z, after = runif(1))
    })
    set.seed(1); runif(2); next1 <- runif(1)
    for (d in drawn[-1]) expect_identical(d, drawn[[1]], info = model)
    expect_identical(drawn[[1]]$after, next1, info = model)
    expect_equal(dim(drawn[[1]]$z), c(6L, 4L), info = model)
    set.seed(1)
    expect_identical(rmaxstable(2, coords, model, cases[[model]], threads = 2),
                     drawn[[1]]$z[1:2, ], info = model)
}
withOption <- function(value, expr) {
    old <- options(kestrelbanner.threads = value)
    on.exit(options(old))
    expr
}
set.seed(1); ref <- rmaxstable(6, coords, "schlather", cases$schlather, threads = 1)
set.seed(1)
expect_identical(withOption(max(threadCounts), rmaxstable(6, coords, "schlather", cases$schlather)),
                 ref)
# Without the option, R CMD check's limit of 2.
local({
    old <- options(kestrelbanner.threads = NULL)
    limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
    on.exit({
        options(old)
        if (is.na(limit)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
            Sys.setenv("_R_CHECK_LIMIT_CORES_" = limit)
    })
    Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
    expect_identical(kestrelbanner:::defaultThreads(), 2L)
})
# Thread counts that are not whole numbers >= 1, as an argument or as the
# option that gives the default.
for (bad in list(0, 1.5, NA, "2", c(1, 2))) {
    expect_error(rmaxstable(2, coords, "brownResnick", cases$brownResnick, threads = bad),
                 "'threads' must be a positive whole number")
    expect_error(withOption(bad, rmaxstable(2, coords, "brownResnick", cases$brownResnick)),
                 "'getOption\\(\"kestrelbanner.threads\"\\)' must be a positive whole number")
}
expect_error(rmaxstable(2^31, coords, "brownResnick", cases$brownResnick), "'n' must be")

# extremalCoef: the closed forms.
fitOf <- function(model, par, correlation = "whittleMatern")
    structure(list(setup = kestrelbanner:::maxStableSetup(model, correlation, 2L),
                   dependence = par), class = "maxStableFit")
h <- c(0, 0.1, 0.5, 2)
br <- fitOf("brownResnick", c(range = 0.5, smooth = 1.2))
expect_equal(extremalCoef(br, h), 2 * pnorm(sqrt(2 * (h / 0.5)^1.2) / 2))
sch <- fitOf("schlather", c(nugget = 0.2, range = 1, smooth = 1), "powerExp")
expect_equal(extremalCoef(sch, h),
             ifelse(h == 0, 1, 1 + sqrt((1 - 0.8 * exp(-h)) / 2)))
smith <- fitOf("smith", c(cov11 = 2, cov12 = 0.5, cov22 = 1))
lags <- rbind(c(1, 0), c(0, 1), c(1, -1))
S <- matrix(c(2, 0.5, 0.5, 1), 2)
expect_equal(extremalCoef(smith, lags),
             2 * pnorm(sqrt(rowSums((lags %*% solve(S)) * lags)) / 2))
expect_error(extremalCoef(smith, 1), "lag")

# jointExceedance: 1 - F1 - F2 + G(z1, z2) on unit Frechet margins.
pairs <- rbind(c(0, 0), c(0.2, 0), c(0, 0), c(1, 1))
u <- c(5, 10, 5, 5)
got <- jointExceedance(br, pairs, u)
jointRef <- function(z1, z2, hh) {
    a <- sqrt(2 * (hh / 0.5)^1.2)
    V <- pnorm(a / 2 + log(z2 / z1) / a) / z1 + pnorm(a / 2 + log(z1 / z2) / a) / z2
    1 - exp(-1 / z1) - exp(-1 / z2) + exp(-V)
}
expect_equal(got, c(jointRef(5, 10, 0.2), jointRef(5, 5, sqrt(2))))
expect_error(jointExceedance(br, pairs[1:3, ], 5), "two at a time")

# madogram against a plain computation.
set.seed(32)
y <- matrix(rgamma(8 * 4, 2), 8, 4)
y[2, 3] <- NA
y[5, 1] <- NA
mado <- madogram(y, cbind(1:4, c(0, 0, 1, 1)))
plain <- NULL
for (i in 1:3) for (j in (i + 1):4) {
    Fi <- rank(y[!is.na(y[, i]), i]) / (sum(!is.na(y[, i])) + 1)
    Fj <- rank(y[!is.na(y[, j]), j]) / (sum(!is.na(y[, j])) + 1)
    fi <- replace(y[, i], !is.na(y[, i]), Fi)
    fj <- replace(y[, j], !is.na(y[, j]), Fj)
    nu <- mean(abs(fi - fj), na.rm = TRUE) / 2
    plain <- rbind(plain, c(sqrt(sum((c(i, c(0, 0, 1, 1)[i]) - c(j, c(0, 0, 1, 1)[j]))^2)),
                            min(max((1 + 2 * nu) / (1 - 2 * nu), 1), 2),
                            sum(!is.na(fi - fj))))
}
expect_equal(unname(as.matrix(mado)), unname(plain))
expect_error(madogram(y[1, , drop = FALSE], cbind(1:4, 0)), "one block")

# ---- Joint fits with temporal terms: simulate and jointExceedance -----------
# One rule for every function of a fit with temporal terms: the block comes
# from temporalNewdata, and without it each stops as predict does.
set.seed(2)
co <- cbind(runif(12), runif(12))
yt <- 20 + 3 * (rmaxstable(30, co, "brownResnick", c(range = .5, smooth = 1.2))^0.1 - 1) / 0.1 +
    0.1 * (1:30)
joint <- maxStableFit(yt, co, "brownResnick", margins = "gev",
                      temporal = list(loc = ~ t), temporalData = data.frame(t = 1:30))
block <- data.frame(t = 31)
noBlock <- "the fit has temporal terms: give 'temporalNewdata', one row of block covariates \\(the block to predict for\\)"
expect_error(predict(joint), noBlock)
expect_error(returnLevel(joint, 50), noBlock)
expect_error(simulate(joint, 2), noBlock)
expect_error(jointExceedance(joint, co[1:2, ], c(25, 25)), noBlock)
expect_error(simulate(joint, 3, temporalNewdata = data.frame(t = 1:2)),
             "'temporalNewdata' must be a data frame of one row, the block to predict for, or of 3 rows, one per simulated block")
expect_error(jointExceedance(joint, co[1:2, ], 25, temporalNewdata = data.frame(t = 1:2)),
             "'temporalNewdata' must be a data frame of one row, the block to predict for$")
expect_error(jointExceedance(br, pairs, u, temporalNewdata = block),
             "'temporalNewdata' is for fits with temporal terms; this fit has none")

# simulate: the unit Frechet fields of the same seed through the block's
# margins, (z^shape - 1) / shape, one block for all fields or one per field.
plainGev <- function(z, p) p[, "loc"] + p[, "scale"] * (z^p[, "shape"] - 1) / p[, "shape"]
fields <- function(seed, nsim) {
    set.seed(seed)
    rmaxstable(nsim, co, "brownResnick", joint$dependence)
}
z <- fields(7, 2)
sims <- simulate(joint, 2, seed = 7, temporalNewdata = block)
margins <- predict(joint, temporalNewdata = block)
# The attribute "seed" says how the draw was made, as simulate.lm's does.
expect_equal(sims, structure(rbind(plainGev(z[1, ], margins), plainGev(z[2, ], margins)),
                             seed = structure(7, kind = as.list(RNGkind()))),
             tolerance = 1e-12)
blocks <- data.frame(t = c(1, 300))
perBlock <- simulate(joint, 2, seed = 7, temporalNewdata = blocks)
expect_equal(perBlock[2, ], plainGev(z[2, ], predict(joint, temporalNewdata = blocks[2, , drop = FALSE])),
             tolerance = 1e-12)
expect_equal(perBlock[1, ], plainGev(z[1, ], predict(joint, temporalNewdata = blocks[1, , drop = FALSE])),
             tolerance = 1e-12)

# jointExceedance: the unit Frechet pair at z = -1 / log F(level), F the
# block's GEV margins at the two locations.
plainCdf <- function(y, p)
    exp(-(1 + p[, "shape"] * (y - p[, "loc"]) / p[, "scale"])^(-1 / p[, "shape"]))
onFrechet <- structure(list(setup = joint$setup, dependence = joint$dependence),
                       class = "maxStableFit")
pair <- co[c(2, 5), ]
levels <- c(24, 26)
atPair <- predict(joint, newdata = pair, temporalNewdata = block)
expected <- jointExceedance(onFrechet, pair, -1 / log(plainCdf(levels, atPair)))
expect_equal(jointExceedance(joint, pair, levels, temporalNewdata = block), expected,
             tolerance = 1e-12)
# Locations as sf points, as every other function takes them, and under
# their former name.
if (requireNamespace("sf", quietly = TRUE)) {
    pairSf <- sf::st_as_sf(data.frame(x = pair[, 1], y = pair[, 2]), coords = c("x", "y"))
    expect_identical(jointExceedance(joint, pairSf, levels, temporalNewdata = block),
                     jointExceedance(joint, pair, levels, temporalNewdata = block))
    expect_identical(simulate(joint, 2, seed = 7, newdata = pairSf, temporalNewdata = block),
                     simulate(joint, 2, seed = 7, newdata = pair, temporalNewdata = block))
}
expect_identical(jointExceedance(joint, coords = pair, levels = levels, temporalNewdata = block),
                 jointExceedance(joint, pair, levels, temporalNewdata = block))
expect_error(jointExceedance(joint, pair, levels, coords = pair),
             "give the locations as 'newdata' or as 'coords'")
expect_error(jointExceedance(joint, pair[, 1, drop = FALSE], levels, temporalNewdata = block),
             "'newdata' has 1 column\\(s\\) but 'coords' has 2")
expect_error(simulate(joint, 2, extra = 1, temporalNewdata = block),
             "simulate\\(\\): unused argument\\(s\\) 'extra'")

# ---- Through shape 0 ----------------------------------------------------------
# The margins' formulas are continuous in the shape: at 1e-17 and 1e-13 the
# joint exceedances and simulated fields are those of shape 0 to 1e-9, at
# 1e-10 to 1e-7 (a power form maps every value to 1 at 1e-17).
withShape <- function(xi) {
    fit <- joint
    fit$marginCoefficients[["shape.(Intercept)"]] <- xi
    fit
}
gumbelJoint <- jointExceedance(withShape(0), pair, levels, temporalNewdata = block)
gumbelSims <- simulate(withShape(0), 2, seed = 7, temporalNewdata = block)
# Shape 0: the Gumbel margins exp(-exp(-(y - loc) / scale)) and loc + scale log z.
gumbelAt <- predict(withShape(0), newdata = pair, temporalNewdata = block)
expect_equal(gumbelJoint, jointExceedance(onFrechet, pair,
    exp((levels - gumbelAt[, "loc"]) / gumbelAt[, "scale"])), tolerance = 1e-12)
expect_equal(gumbelSims[1, ], margins[, "loc"] + margins[, "scale"] * log(z[1, ]),
             tolerance = 1e-12)
for (case in list(c(1e-17, 1e-9), c(-1e-17, 1e-9), c(1e-13, 1e-9), c(-1e-13, 1e-9),
                  c(1e-10, 1e-7), c(-1e-10, 1e-7))) {
    near <- withShape(case[[1]])
    expect_equal(jointExceedance(near, pair, levels, temporalNewdata = block), gumbelJoint,
                 tolerance = case[[2]], info = format(case[[1]]))
    expect_equal(simulate(near, 2, seed = 7, temporalNewdata = block), gumbelSims,
                 tolerance = case[[2]], info = format(case[[1]]))
}
