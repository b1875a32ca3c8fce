# The nearest-neighbour prior of the latent-process GEV model: exact where
# every earlier site is a neighbour, close to the dense prior at k = 30,
# the mode's equation under it, and its control.
kb <- asNamespace("kestrelbanner")

simulateMaxima <- function(nBlocks, loc, scale, shape) {
    sapply(seq_along(loc), function(i)
        loc[i] + scale[i] * expm1(-shape[i] * log(-log(stats::runif(nBlocks)))) / shape[i])
}
drawProcess <- function(K) drop(crossprod(chol(K), stats::rnorm(nrow(K))))
exponentialCovariance <- function(coords, sill, range)
    sill * exp(-as.matrix(stats::dist(coords)) / range)
exponential <- kb$covarianceModel("whittleMatern", 2L, sill = 1, range = 0.3,
                                  smooth = 0.5, smooth2 = NULL)

# Maxima at n sites with latent loc and log scale, and the problems of the
# dense and the nearest-neighbour prior at k.
latentData <- function(n, nBlocks, seed) {
    set.seed(seed)
    coords <- cbind(x = stats::runif(n), y = stats::runif(n))
    y <- simulateMaxima(nBlocks, 10 + drawProcess(exponentialCovariance(coords, 0.5, 0.3)),
                        exp(log(2) + drawProcess(exponentialCovariance(coords, 0.04, 0.3))),
                        rep(0.1, n))
    list(y = y, coords = coords,
         design = kb$gevDesign(coords, ~ 1, ~ 1, ~ 1, NULL, nBlocks = nBlocks))
}
problemOf <- function(data, k, latent = 1:2) {
    names <- kb$latentCoefficientNames(data$design, latent)
    kb$latentProblem(data$y, data$design, latent,
                     kb$latentCorrelation("whittleMatern", 0.5, 2L), names, k)
}
theta <- c("loc.(Intercept)" = 10, "logscale.(Intercept)" = log(2),
           "shape.(Intercept)" = 0.1, loc.sill = 0.5, loc.range = 0.3,
           logscale.sill = 0.04, logscale.range = 0.3)

# ---- Every earlier site a neighbour: the dense prior exactly ---------------
# With k = n - 1 each conditional is the exact one, so Q is K^-1 and
# log|Q| is -log|K| to rounding, in any order; the whole sparse marginal,
# mode and posterior standard deviations then equal the dense ones.
set.seed(1)
coords <- cbind(stats::runif(15), stats::runif(15))
R <- exp(-as.matrix(stats::dist(coords)) / 0.3)
for (order in list(natural = 1:15, maximin = kb$latentMaximinOrder(coords))) {
    vecchia <- kb$latentVecchiaPrecision(exponential,
                                         kb$latentNeighbourStructure(coords, 14L, order))
    expect_equal(as.matrix(vecchia$precision), solve(R), tolerance = 1e-12,
                 check.attributes = FALSE)
    expect_equal(vecchia$logDet, -as.numeric(determinant(R)$modulus), tolerance = 1e-12)
}
# At k below n - 1 the approximation is no longer exact.
short <- kb$latentVecchiaPrecision(exponential, kb$latentNeighbourStructure(coords, 2L, 1:15))
expect_true(max(abs(as.matrix(short$precision) - solve(R))) > 1e-3)

small <- latentData(20L, 30L, seed = 2)
for (latent in list(1L, 1:2)) {
    at <- theta[kb$latentCoefficientNames(small$design, latent)]
    dense <- kb$latentMarginal(problemOf(small, 0L, latent), at)
    sparse <- kb$latentMarginal(problemOf(small, 19L, latent), at)
    expect_equal(sparse$value, dense$value, tolerance = 1e-9, scale = 1)
    expect_equal(sparse$mode$u, dense$mode$u, tolerance = 1e-8)
    expect_equal(kb$latentSparsePosteriorSd(sparse$model, sparse$mode),
                 kb$latentPosteriorSd(dense$model, dense$mode), tolerance = 1e-8)
}

# ---- k = 30 against the dense prior at 300 sites ---------------------------
# Measured: the log marginals differ by 0.05 (of 13,219) here, and by 0.04
# at the fitted coefficients of the same data. The maximin order is what
# keeps this small: ordered by the x coordinate the gap is 0.16 (and 1.6
# against maximin's 0.17 at k = 10).
large <- latentData(300L, 20L, seed = 4)
dense <- kb$latentMarginal(problemOf(large, 0L), theta)
sparse <- kb$latentMarginal(problemOf(large, 30L), theta)
expect_true(abs(sparse$value - dense$value) < 0.2,
            info = paste(sparse$value, dense$value))
expect_true(max(abs(sparse$mode$u - dense$mode$u)) < 0.02)

# The mode's equation under the sparse prior: grad l = Q u-hat to 1e-8
# relative, from the model's own precision.
model <- sparse$model
gradient <- as.vector(kb$latentSiteDerivatives(model, sparse$mode$u)$gradient[, 1:2])
Qu <- kb$latentPrecisionTimes(model$precisions, sparse$mode$u)
expect_true(max(abs(gradient - Qu)) < 1e-8 * max(abs(gradient)))

# ---- Chord steps from the last mode's factor -------------------------------
# An outer point near the last one: its mode is reached by chord steps with
# the last factor (no Newton step, so the one factorisation is the mode's
# own), and it is the mode found from scratch. From a point far off, the
# chord steps stop and the Newton finishes; the mode is the same again;
# and back, from the far point's factor (W + Q at a sill of 1e4).
fresh <- function(at) kb$latentMarginal(problemOf(large, 30L), at)
near <- theta
near[c("loc.(Intercept)", "loc.range", "logscale.sill")] <-
    theta[c("loc.(Intercept)", "loc.range", "logscale.sill")] * c(1.001, 1.02, 0.98)
far <- theta
far[c("loc.sill", "logscale.range")] <- c(1e4, 3)
problem <- problemOf(large, 30L)
start <- kb$latentMarginal(problem, theta)
for (case in list(list(at = near, newton = FALSE), list(at = far, newton = NA),
                  list(at = theta, newton = NA))) {
    found <- kb$latentMarginal(problem, case$at)
    reference <- fresh(case$at)
    label <- paste(format(case$at, digits = 3), collapse = ", ")
    expect_equal(found$value, reference$value, tolerance = 1e-9, scale = 1, info = label)
    expect_equal(found$mode$u, reference$mode$u, tolerance = 1e-7, info = label)
    expect_true(found$mode$chords >= 1L, info = label)
    if (isFALSE(case$newton)) expect_identical(found$mode$iterations, 0L, info = label)
}

# ---- A fit under the sparse prior ------------------------------------------
# 60 sites, k = 12: near the dense fit, and its random effects at the mode
# of its own prior.
fitData <- latentData(60L, 30L, seed = 5)
denseFit <- gevLatentFit(fitData$y, fitData$coords, control = list(hessian = FALSE))
sparseFit <- gevLatentFit(fitData$y, fitData$coords,
                          control = list(hessian = FALSE, neighbours = 12))
expect_equal(sparseFit$neighbours, 12L)
expect_equal(denseFit$neighbours, 0L)
expect_true(abs(sparseFit$logLik - denseFit$logLik) < 0.2)
trend <- names(theta)[1:3]
expect_equal(coef(sparseFit)[trend], coef(denseFit)[trend], tolerance = 0.01)

problem <- problemOf(fitData, 12L)
refit <- kb$latentMarginal(problem, coef(sparseFit))
expect_equal(refit$value, sparseFit$logLik, tolerance = 1e-8, scale = 1)
expect_equal(refit$mode$u, c(ranef(sparseFit)$loc, ranef(sparseFit)$logscale),
             tolerance = 1e-6)

# ---- The order and the control ---------------------------------------------
# Maximin: each site is the farthest from those before it.
set.seed(6)
pts <- cbind(stats::runif(40), stats::runif(40))
order <- kb$latentMaximinOrder(pts)
expect_equal(sort(order), 1:40)
D <- as.matrix(stats::dist(pts))
gaps <- vapply(2:40, function(r) min(D[order[r], order[seq_len(r - 1L)]]), 0)
farthest <- vapply(2:40, function(r)
    max(apply(D[-order[seq_len(r - 1L)], order[seq_len(r - 1L)], drop = FALSE], 1L, min)), 0)
expect_equal(gaps, farthest)

expect_identical(kb$latentNeighbours(NULL, 1000L), 0L)
expect_identical(kb$latentNeighbours(NULL, 1001L), 30L)
expect_identical(kb$latentNeighbours(5, 1001L), 5L)
expect_identical(kb$latentNeighbours(0, 5000L), 0L)
for (bad in list(-1, 2.5, NA, "a", c(1, 2)))
    expect_error(gevLatentFit(fitData$y, fitData$coords, control = list(neighbours = bad)),
                 pattern = "'control$neighbours' must be", fixed = TRUE)
expect_error(gevLatentFit(fitData$y, fitData$coords, control = list(neighbours = 60)),
             pattern = "'control$neighbours' is 60, but each site can have at most 59",
             fixed = TRUE)
# The selected inverse's threads: defaultThreads() unless given, kept in
# the problem; anything but a positive whole number refused by name.
expect_identical(kb$latentControl(list())$threads, kb$defaultThreads())
expect_identical(kb$latentControl(list(threads = 3))$threads, 3L)
for (bad in list(0, 1.5, NA, "a", c(1, 2), Inf))
    expect_error(gevLatentFit(fitData$y, fitData$coords, control = list(threads = bad)),
                 pattern = "'control$threads' must be a positive whole number", fixed = TRUE)
