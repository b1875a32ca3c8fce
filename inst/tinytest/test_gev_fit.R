# gevFit against evd: the log-likelihood written out with evd::dgev, the
# maxima evd::fgev finds, return levels from evd::qgev, and derivatives and
# variances against finite differences of the log-likelihood.
if (!requireNamespace("evd", quietly = TRUE)) exit_file("evd is not installed")
kb <- asNamespace("kestrelbanner")

# Every element's GEV log-density, written with evd::dgev: blocks x sites.
refLogDensity <- function(y, loc, scale, shape) {
    out <- matrix(0, nrow(y), ncol(y))
    for (k in seq_along(y)) {
        if (!is.na(y[k]))
            out[k] <- evd::dgev(y[k], loc[k], scale[k], shape[k], log = TRUE)
    }
    out
}

# Element parameters from a coefficient vector written out by hand:
# design rows times coefficients, site part plus block part.
refElements <- function(design, theta) {
    index <- design$index
    lapply(c(loc = "loc", scale = "scale", shape = "shape"), function(k) {
        site <- design$site[[k]] %*% theta[index[[k]]]
        temp <- design$temporal[[k]] %*% theta[index[[kb$gevTemporalParts[[k]]]]]
        outer(as.vector(temp), as.vector(site), "+")
    })
}

# evd::qgev takes one shape per call.
refQgev <- function(prob, loc, scale, shape)
    mapply(function(l, s, h) evd::qgev(prob, l, s, h), loc, scale, shape)

refLogLik <- function(y, design, theta, perBlock = FALSE) {
    p <- refElements(design, theta)
    dens <- refLogDensity(y, p$loc, p$scale, p$shape)
    if (perBlock) rowSums(dens) else sum(dens)
}

simulate <- function(design, theta, seed) {
    set.seed(seed)
    p <- refElements(design, theta)
    matrix(mapply(function(l, s, h) evd::rgev(1, l, s, h), p$loc, p$scale,
                  p$shape), nrow(p$loc))
}

# Central differences of f at theta, extrapolated (Richardson) from steps h
# and h/2, so that the steps can be large enough for evd's densities near a
# shape of 0 (where they lose digits) and the error is still O(h^4).
richardson <- function(f, theta, h = 1e-3 * pmax(abs(theta), 0.1)) {
    central <- function(k, step)
        (f(replace(theta, k, theta[k] + step)) -
         f(replace(theta, k, theta[k] - step))) / (2 * step)
    out <- lapply(seq_along(theta), function(k)
        (4 * central(k, h[k] / 2) - central(k, h[k])) / 3)
    if (length(out[[1L]]) == 1L) unlist(out) else do.call(cbind, out)
}

# ---- A fixture with a trend in every parameter -------------------------------
set.seed(1)
nSites <- 12L
nBlocks <- 15L
coords <- cbind(runif(nSites), runif(nSites))
siteData <- data.frame(elev = runif(nSites, 0, 2))
blockData <- data.frame(year = seq(-1, 1, length.out = nBlocks),
                        enso = sin(seq_len(nBlocks)))
design <- kb$gevDesign(coords, loc = ~ x + elev, scale = ~ y, shape = ~ 1,
                       data = siteData,
                       temporal = list(loc = ~ year, scale = ~ enso, shape = ~ year),
                       temporalData = blockData, nBlocks = nBlocks)
theta <- c(10, 2, 1, 2, 0.5, 0.1, 0.5, 0.2, 0.05)
y <- simulate(design, theta, 3)
y[2, 3] <- NA
y[c(1, 4, 9), 7] <- NA

expect_equal(design$names,
             c("loc.(Intercept)", "loc.x", "loc.elev", "scale.(Intercept)",
               "scale.y", "shape.(Intercept)", "tempLoc.year",
               "tempScale.enso", "tempShape.year"))

# ---- The log-likelihood and its derivatives ----------------------------------
ll <- function(theta, ...) kb$gevLogLikelihood(y, design, theta, ...)

# Points inside the region: the simulating one, one with shape exactly 0 at
# every element (the Gumbel form), and one with shapes so small that the
# shape derivative uses its series.
points <- list(general = theta,
               gumbel = replace(theta, c(6, 9), 0),
               nearGumbel = replace(theta, c(6, 9), c(1e-5, 0)),
               negative = replace(theta, 6, -0.15))
for (name in names(points)) {
    th <- points[[name]]
    r <- ll(th, gradient = TRUE, scores = TRUE)
    expect_equal(r$value, refLogLik(y, design, th), tolerance = 1e-12, info = name)
    numeric <- richardson(function(t2) refLogLik(y, design, t2), th)
    expect_equal(r$gradient, numeric, tolerance = 1e-7, info = name)
    # Block t's score is the gradient of block t's log-likelihood.
    blockNumeric <- richardson(function(t2) refLogLik(y, design, t2, TRUE), th)
    expect_equal(r$scores, blockNumeric, tolerance = 1e-7, info = name)
    # The block of the all-but-missing site contributes nothing there.
    expect_equal(dim(r$scores), c(nBlocks, length(th)), info = name)
}

# Outside the region the value is -Inf, never NaN, and no gradient comes.
outside <- list(
    siteScale = replace(theta, 4:5, c(-1, 0)),
    trendScale = replace(theta, 8, 10),           # scale + 10 sin() < 0
    siteShape = replace(theta, 6, -1.2),
    trendShape = replace(theta, 9, -1.5),         # shape -1.4 at year 1
    nanCoefficient = replace(theta, 2, NaN),
    infCoefficient = replace(theta, 1, Inf),
    support = replace(theta, 6, -0.9))           # upper end below a maximum
for (name in names(outside)) {
    r <- ll(outside[[name]], gradient = TRUE, scores = TRUE)
    expect_identical(r$value, -Inf, info = name)
    expect_null(r$gradient, info = name)
    expect_null(r$scores, info = name)
}

# ---- The fit -----------------------------------------------------------------
fit <- gevFit(y, coords, loc = ~ x + elev, scale = ~ y, shape = ~ 1,
              data = siteData,
              temporal = list(loc = ~ year, scale = ~ enso, shape = ~ year),
              temporalData = blockData)
expect_equal(fit$convergence, 0L)
expect_equal(names(coef(fit)), design$names)
expect_equal(fit$logLik, refLogLik(y, design, coef(fit)), tolerance = 1e-12)
# A maximum: no coordinate direction goes higher.
for (k in seq_along(theta)) {
    h <- 1e-3 * max(abs(coef(fit)[k]), 0.1)
    for (s in c(-h, h))
        expect_true(refLogLik(y, design, replace(coef(fit), k, coef(fit)[k] + s)) <
                    fit$logLik, info = paste("coefficient", k))
}
expect_equal(nobs(fit), sum(!is.na(y)))
expect_equal(attr(logLik(fit), "df"), length(theta))
expect_equal(attr(logLik(fit), "nobs"), sum(!is.na(y)))
expect_error(AIC(fit), "CLIC")
expect_error(BIC(fit), "CLIC")
# Through the log-likelihood too, which AIC() would otherwise take as a full one.
expect_error(AIC(logLik(fit)), "CLIC")
expect_error(BIC(logLik(fit)), "CLIC")
expect_inherits(logLik(fit), "logLik")

# vcov against the sandwich from finite differences of the per-block
# log-likelihoods: H the negated Hessian of their sum, J the sum of the
# blocks' score outer products.
th <- coef(fit)
h <- 1e-4 * pmax(abs(th), 0.1)
blockScores <- vapply(seq_along(th), function(k)
    (refLogLik(y, design, replace(th, k, th[k] + h[k]), TRUE) -
     refLogLik(y, design, replace(th, k, th[k] - h[k]), TRUE)) / (2 * h[k]),
    numeric(nBlocks))
hessian <- matrix(0, length(th), length(th))
for (j in seq_along(th)) for (k in seq_along(th)) {
    e <- function(sj, sk) {
        t2 <- th
        t2[j] <- t2[j] + sj * h[j]
        t2[k] <- t2[k] + sk * h[k]
        refLogLik(y, design, t2)
    }
    hessian[j, k] <- (e(1, 1) - e(1, -1) - e(-1, 1) + e(-1, -1)) / (4 * h[j] * h[k])
}
hInv <- solve(-hessian)
J <- crossprod(blockScores)
expect_equal(unname(vcov(fit)), hInv %*% J %*% hInv, tolerance = 1e-4)
expect_equal(unname(vcov(fit, type = "hessian")), hInv, tolerance = 1e-4)
expect_equal(CLIC(fit), -2 * fit$logLik + 2 * sum(diag(J %*% hInv)),
             tolerance = 1e-6)
s <- summary(fit)
expect_equal(unname(s$coefficients[, "Std. Error"]), sqrt(diag(hInv %*% J %*% hInv)),
             tolerance = 1e-4)

# ---- Return levels -----------------------------------------------------------
periods <- c(2, 10, 100)
rl <- returnLevel(fit, periods, temporalNewdata = blockData[4, ], se = TRUE)
p <- refElements(design, th)
for (k in seq_along(periods)) {
    expect_equal(unname(rl$level[, k]),
                 refQgev(1 - 1 / periods[k], p$loc[4, ], p$scale[4, ], p$shape[4, ]),
                 tolerance = 1e-12)
}
expect_equal(colnames(rl$level), c("2", "10", "100"))
# The delta method with the derivative of the level by finite differences.
levelAt <- function(t2, period) {
    q <- refElements(design, t2)
    refQgev(1 - 1 / period, q$loc[4, ], q$scale[4, ], q$shape[4, ])
}
V <- vcov(fit)
for (k in seq_along(periods)) {
    G <- vapply(seq_along(th), function(j)
        (levelAt(replace(th, j, th[j] + h[j]), periods[k]) -
         levelAt(replace(th, j, th[j] - h[j]), periods[k])) / (2 * h[j]),
        numeric(nSites))
    expect_equal(unname(rl$se[, k]), sqrt(rowSums((G %*% V) * G)), tolerance = 1e-6)
}
# The same levels at new locations from their coordinates and covariates.
rlNew <- returnLevel(fit, periods, newdata = coords[c(3, 5), ],
                     targetData = siteData[c(3, 5), , drop = FALSE],
                     temporalNewdata = blockData[4, ], se = TRUE)
expect_equal(rlNew$level, rl$level[c(3, 5), ], tolerance = 1e-14)
expect_equal(rlNew$se, rl$se[c(3, 5), ], tolerance = 1e-12)

# predict: the margins of the block asked for.
pr <- predict(fit, temporalNewdata = blockData[4, ])
expect_equal(unname(pr[, "loc"]), p$loc[4, ], tolerance = 1e-12)
expect_equal(unname(pr[, "scale"]), p$scale[4, ], tolerance = 1e-12)
expect_equal(unname(pr[, "shape"]), p$shape[4, ], tolerance = 1e-12)
expect_error(predict(fit), "temporalNewdata")
# A misspelt argument is an error, not silently dropped.
expect_error(predict(fit, temporalNewdata = blockData[4, ], overwirte = TRUE),
             "predict\\(\\): unused argument\\(s\\) 'overwirte'")

expect_error(returnLevel(fit, 10), "the fit has temporal terms: give 'temporalNewdata'")

# Return levels through shape 0: continuous in the shape, at 1e-17 and
# 1e-13 those of shape 0 to 1e-9, at 1e-10 to 1e-7, standard errors too;
# at shape 0 the Gumbel quantile loc - scale log(-log p). Where the power
# form (y^-shape - 1) / shape rounds y^-shape to 1, the level would be loc.
set.seed(8)
gumbelMaxima <- matrix(10 + 2 * -log(-log(runif(40 * 3))), 40)
flat <- gevFit(gumbelMaxima, cbind(1:3, 0))
atShape <- function(xi) {
    f <- flat
    f$coefficients[["shape.(Intercept)"]] <- xi
    returnLevel(f, c(2, 100, 1e4), se = TRUE)
}
gumbel <- atShape(0)
flatCoef <- coef(flat)
expect_equal(gumbel$level[1, ], flatCoef[["loc.(Intercept)"]] -
                 flatCoef[["scale.(Intercept)"]] * log(-log(1 - 1 / c(2, 100, 1e4))),
             tolerance = 1e-14, check.attributes = FALSE)
for (case in list(c(1e-17, 1e-9), c(-1e-17, 1e-9), c(1e-13, 1e-9), c(-1e-13, 1e-9),
                  c(1e-10, 1e-7), c(-1e-10, 1e-7))) {
    near <- atShape(case[[1]])
    expect_equal(near$level, gumbel$level, tolerance = case[[2]], info = format(case[[1]]))
    expect_equal(near$se, gumbel$se, tolerance = case[[2]], info = format(case[[1]]))
}
# Away from 0 the levels are the library's quantiles.
ordinary <- flat
ordinary$coefficients[["shape.(Intercept)"]] <- 0.2
expect_identical(unname(returnLevel(ordinary, c(2, 100))),
                 .Call(kestrelbanner:::X_gevQuantiles$address, 1 - 1 / c(2, 100),
                       predict(ordinary)[, "loc"], predict(ordinary)[, "scale"],
                       predict(ordinary)[, "shape"]))

# frechet: (1 + shape (y - loc) / scale)^(1 / shape), NA kept.
fr <- frechet(fit)
expect_equal(fr, (1 + p$shape * (y - p$loc) / p$scale)^(1 / p$shape),
             tolerance = 1e-12)
expect_true(is.na(fr[2, 3]))

# ---- evd::fgev ---------------------------------------------------------------
# One site, no covariates: the same maximum as fgev run to a tight tolerance.
set.seed(7)
one <- matrix(evd::rgev(60, 30, 4, 0.15), ncol = 1)
fitOne <- gevFit(one, cbind(0, 0))
ref <- evd::fgev(as.vector(one), control = list(reltol = 1e-13), std.err = FALSE)
expect_equal(fitOne$logLik, -ref$deviance / 2, tolerance = 1e-6, scale = 1)
expect_equal(unname(coef(fitOne)), unname(ref$estimate), tolerance = 1e-4, scale = 1)
expect_true(fitOne$logLik >= -ref$deviance / 2 - 1e-9)
# evd's standard errors assume independent blocks, as the Hessian does: with
# one site that is all there is.
refSe <- evd::fgev(as.vector(one), control = list(reltol = 1e-13))$std.err
expect_equal(unname(sqrt(diag(vcov(fitOne, type = "hessian")))), unname(refSe),
             tolerance = 1e-3)

# Location linear in a site covariate and a temporal one: fgev(nsloc = ) on
# the stacked maxima.
set.seed(8)
nS <- 20L
nB <- 25L
xy <- cbind(runif(nS), runif(nS))
yr <- data.frame(t = (seq_len(nB) - 13) / 12)
mu <- 5 + 2 * xy[, 1]
stacked <- matrix(evd::rgev(nS * nB, 0, 1.5, 0.1), nB) + rep(mu, each = nB) +
    yr$t * 0.8
stacked[5, 2] <- NA
fitNs <- gevFit(stacked, xy, loc = ~ x, temporal = list(loc = ~ t),
                temporalData = yr)
keep <- !is.na(as.vector(stacked))
nsloc <- data.frame(x = rep(xy[, 1], each = nB), t = rep(yr$t, nS))[keep, ]
refNs <- evd::fgev(as.vector(stacked)[keep], nsloc = nsloc,
                   control = list(reltol = 1e-13), std.err = FALSE)
expect_equal(fitNs$logLik, -refNs$deviance / 2, tolerance = 1e-6, scale = 1)
expect_equal(unname(coef(fitNs)[c(1, 2, 5, 3, 4)]), unname(refNs$estimate),
             tolerance = 1e-4, scale = 1)

# ---- Sparse sites, NA, three dimensions ----------------------------------------
# A site with two maxima and blocks missing everywhere but one site still
# fit, in three dimensions, to a point where the gradient vanishes.
set.seed(9)
xyz <- cbind(runif(8), runif(8), runif(8))
sparse <- matrix(evd::rgev(8 * 10, 10, 2, -0.1), 10) +
    rep(3 * xyz[, 3], each = 10)
sparse[-c(2, 7), 4] <- NA
sparse[5, -1] <- NA
fit3 <- gevFit(sparse, xyz, loc = ~ z, scale = ~ x)
d3 <- kb$gevDesign(xyz, loc = ~ z, scale = ~ x, nBlocks = 10L)
expect_equal(fit3$convergence, 0L)
expect_equal(fit3$logLik, refLogLik(sparse, d3, coef(fit3)), tolerance = 1e-12)
expect_true(max(abs(fit3$gradient)) < 1e-4)
expect_equal(nobs(fit3), sum(!is.na(sparse)))
expect_equal(dim(frechet(fit3)), dim(sparse))

# Data-dependent bases (poly(), scale()) are those of the fit at new
# locations too: a subset of the sites gets the sites' own margins.
fitPoly <- gevFit(sparse, xyz, loc = ~ poly(x, y, degree = 2), scale = ~ scale(z))
expect_equal(predict(fitPoly, newdata = xyz[c(2, 5), ]), predict(fitPoly)[c(2, 5), ],
             tolerance = 1e-12)

# The start check is the native region test, naming the fault, the block
# and the site: scale 1 - 0.4 x - 0.3 t goes below 0 at block 4 of site 1
# (x = 0) and reaches 0 at block 2 of site 2 (x = 1); sites are searched in
# order, each block by block.
set.seed(41)
xyStart <- cbind(c(0, 1, 2), c(0, 0, 0))
yStart <- matrix(5 + rnorm(15), 5, 3)
expect_error(gevFit(yStart, xyStart, scale = ~ x, temporal = list(scale = ~ t),
                    temporalData = data.frame(t = 1:5),
                    start = c("scale.(Intercept)" = 1, scale.x = -0.4,
                              tempScale.t = -0.3)),
             "'start' gives a scale <= 0 at block 4 \\(row 4 of 'maxima'\\) of site 1")

# Where the fitted scale surface goes below 0 at a new location, the
# prediction there has no shape and the return level is NA; the other
# locations are predicted as before.
yScale <- matrix(5 + rep(1:3, each = 20) * rexp(60), 20, 3)
fitScale <- gevFit(yScale, xyStart, scale = ~ x)
b <- coef(fitScale)[c("scale.(Intercept)", "scale.x")]
far <- rbind(xyStart, c(-2 * b[[1]] / b[[2]], 0))
levels <- returnLevel(fitScale, 50, newdata = far)
expect_true(is.na(levels[4, 1]))
expect_identical(levels[1:3, , drop = FALSE], returnLevel(fitScale, 50, newdata = xyStart))
at <- predict(fitScale, newdata = far)
expect_true(at[4, "scale"] < 0 && is.na(at[4, "shape"]))
