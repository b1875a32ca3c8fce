# krigingPredict against simple kriging written out in plain R.
source("helpers.R", local = TRUE)
set.seed(7)

sites <- matrix(runif(30, 0, 3), ncol = 2)
obs <- sin(sites[, 1]) + 0.5 * sites[, 2]
targets <- rbind(matrix(runif(16, 0, 3), ncol = 2), sites[c(2, 9), ])

cases <- list(
    list(model = "powerExp", sill = 1.3, range = 0.9, smooth = 1.5, mean = 0.4),
    list(model = "cauchy", sill = 0.7, range = 1.2, smooth = 1, mean = -1),
    list(model = "whittleMatern", sill = 2, range = 0.5, smooth = 1.5, mean = 1),
    list(model = "caugen", sill = 1, range = 0.8, smooth = 2, smooth2 = 1,
         mean = 0))

for (case in cases) {
    siteCov <- refCovariance(as.matrix(dist(sites)), case$model, case$sill,
                             case$range, case$smooth, case$smooth2)
    targetCov <- refCovariance(crossDistance(sites, targets), case$model,
                               case$sill, case$range, case$smooth, case$smooth2)
    w <- solve(siteCov, targetCov)
    expectedPrediction <- case$mean + drop(crossprod(w, obs - case$mean))
    expectedVariance <- pmax(case$sill - colSums(w * targetCov), 0)

    fit <- krigingPredict(obs, sites, targets, case$model, case$sill,
                          case$range, case$smooth, case$smooth2,
                          mean = case$mean, weights = TRUE)
    expect_equal(fit$prediction, unname(expectedPrediction), tolerance = 1e-8,
                 info = case$model)
    expect_equal(fit$variance, unname(expectedVariance), tolerance = 1e-8,
                 info = case$model)
    expect_equal(fit$weights, w, tolerance = 1e-8, check.attributes = FALSE,
                 info = case$model)

    # At a site: the observation itself, with no uncertainty left.
    atSites <- nrow(targets) - 1:0
    expect_equal(fit$prediction[atSites], obs[c(2, 9)], tolerance = 1e-8,
                 info = case$model)
    expect_true(all(fit$variance[atSites] < 1e-8), info = case$model)
    expect_true(all(fit$variance >= 0 & fit$variance <= case$sill),
                info = case$model)
}

# Far from every site the prediction falls back to the mean and the variance
# rises to the sill.
far <- krigingPredict(obs, sites, rbind(c(1e4, 1e4)), "powerExp", 1.3, 0.9,
                      1.5, mean = 0.4)
expect_equal(far$prediction, 0.4)
expect_equal(far$variance, 1.3)

# Row names of the locations label the results.
named <- rbind(a = c(1, 1), b = c(2, 2))
expect_identical(names(krigingPredict(obs, sites, named, "cauchy", 1, 1, 1, mean = 0)$variance),
                 c("a", "b"))

# Errors of its own: the observations, the mean, and sites that coincide.
errorCases <- list(
    list(obs = obs[-1], mean = 0, sites = sites,
         pattern = "'obs' has 14 value\\(s\\) but 'coords' has 15 site\\(s\\)"),
    list(obs = replace(obs, 3, NA), mean = 0, sites = sites,
         pattern = "'obs' must hold finite values only"),
    list(obs = as.character(obs), mean = 0, sites = sites,
         pattern = "'obs' must be a numeric vector, one value per site"),
    list(obs = data.frame(obs), mean = 0, sites = sites,
         pattern = "'obs' must be a numeric vector, one value per site"),
    list(obs = obs, mean = c(0, 1), sites = sites,
         pattern = "'mean' must be a single finite number"),
    list(obs = obs, mean = NA_real_, sites = sites,
         pattern = "'mean' must be a single finite number"),
    list(obs = obs, mean = 0, sites = rbind(sites[-15, ], sites[1, ]),
         pattern = "sites 1 and 15 of 'coords' are at the same place"))
for (case in errorCases) {
    expect_error(krigingPredict(case$obs, case$sites, targets, "powerExp",
                                1, 1, 1, mean = case$mean),
                 pattern = case$pattern, info = case$pattern)
}

# ---- The same predictions as gstat and fields -------------------------------
# gstat's Matern variogram has this package's range and smooth (kappa); its
# simple kriging (beta = the mean) and ordinary kriging (no beta) are
# krigingPredict with a known and with an estimated mean. fields' mKrig with
# lambda = nugget / sill and a constant trend predicts the noise-free field,
# as krigingPredict does with a nugget.
gridTargets <- as.matrix(expand.grid(seq(0, 3, 0.75), seq(0, 3, 0.75)))
if (requireNamespace("gstat", quietly = TRUE) && requireNamespace("sp", quietly = TRUE)) {
    data <- data.frame(x = sites[, 1], y = sites[, 2], z = obs)
    sp::coordinates(data) <- ~x + y
    newdata <- data.frame(x = gridTargets[, 1], y = gridTargets[, 2])
    sp::coordinates(newdata) <- ~x + y
    vgm <- gstat::vgm(1.3, "Mat", 0.6, kappa = 1.5)
    for (mean in list(0.4, NULL)) {
        g <- gstat::krige(z ~ 1, data, newdata, model = vgm, beta = mean,
                          debug.level = 0)
        k <- krigingPredict(obs, sites, gridTargets, "whittleMatern", 1.3, 0.6,
                            1.5, mean = mean)
        label <- if (is.null(mean)) "ordinary kriging" else "simple kriging"
        expect_equal(k$prediction, g$var1.pred, tolerance = 1e-10, info = label)
        expect_equal(k$variance, g$var1.var, tolerance = 1e-10, info = label)
    }
}
if (requireNamespace("fields", quietly = TRUE)) {
    m <- fields::mKrig(sites, obs, cov.function = fields::stationary.cov,
                       cov.args = list(Covariance = "Matern", smoothness = 1.5,
                                       aRange = 0.6),
                       lambda = 0.2 / 1.3, m = 1, sigma2 = 1.3, tau = sqrt(0.2))
    k <- krigingPredict(obs, sites, gridTargets, "whittleMatern", 1.3, 0.6, 1.5,
                        nugget = 0.2)
    expect_equal(k$prediction, drop(predict(m, gridTargets)), tolerance = 1e-10)
    expect_equal(sqrt(k$variance), fields::predictSE(m, gridTargets),
                 tolerance = 1e-10)
}

# ---- The mean and the nugget, against kriging written out in plain R --------
kriged <- function(model, sill, range, smooth, nugget, mean) {
    siteCov <- refCovariance(as.matrix(dist(sites)), model, sill, range, smooth)
    siteCov <- siteCov + diag(nugget, nrow(sites))
    c0 <- refCovariance(crossDistance(sites, targets), model, sill, range, smooth)
    inv <- solve(siteCov)
    ones <- rep(1, nrow(sites))
    known <- !is.null(mean)
    if (!known) mean <- drop(ones %*% inv %*% obs) / drop(ones %*% inv %*% ones)
    w <- inv %*% c0
    meanError <- if (known) 0 else (1 - colSums(w))^2 / drop(ones %*% inv %*% ones)
    list(prediction = unname(mean + drop(crossprod(w, obs - mean))),
         variance = unname(sill - colSums(w * c0) + meanError), mean = mean)
}
for (case in list(list(nugget = 0, mean = NULL), list(nugget = 0.3, mean = NULL),
                  list(nugget = 0.3, mean = 1.5))) {
    label <- sprintf("nugget %g, mean %s", case$nugget, format(case$mean))
    want <- kriged("cauchy", 0.9, 1.1, 0.8, case$nugget, case$mean)
    got <- krigingPredict(obs, sites, targets, "cauchy", 0.9, 1.1, 0.8,
                          nugget = case$nugget, mean = case$mean, weights = TRUE)
    expect_equal(got$prediction, want$prediction, tolerance = 1e-9, info = label)
    expect_equal(got$variance, want$variance, tolerance = 1e-9, info = label)
    expect_equal(got$mean, want$mean, tolerance = 1e-12, info = label)
    # The weights give the predictions: with an estimated mean they are
    # ordinary-kriging weights, which sum to one.
    if (is.null(case$mean)) {
        expect_equal(colSums(got$weights), rep(1, nrow(targets)), tolerance = 1e-12,
                     info = label)
        expect_equal(drop(crossprod(got$weights, obs)), got$prediction,
                     tolerance = 1e-12, info = label)
    } else {
        expect_equal(case$mean + drop(crossprod(got$weights, obs - case$mean)),
                     got$prediction, tolerance = 1e-12, info = label)
    }
}
# With a nugget the sites are no longer interpolated: the field's prediction
# at a site shrinks towards the mean and keeps some variance.
smoothed <- krigingPredict(obs, sites, sites, "cauchy", 0.9, 1.1, 0.8, nugget = 0.3)
expect_true(all(smoothed$variance > 0))
expect_true(max(abs(smoothed$prediction - obs)) > 1e-3)
# Without weights = TRUE no weights are formed.
expect_null(krigingPredict(obs, sites, targets, "cauchy", 1, 1, 1)$weights)
# Sites that coincide are allowed with a nugget.
twinned <- rbind(sites, sites[4, ])
expect_true(all(is.finite(krigingPredict(c(obs, obs[4] + 0.1), twinned, targets,
                                         "cauchy", 1, 1, 1, nugget = 0.1)$variance)))
# No location: empty results.
none <- krigingPredict(obs, sites, matrix(0, 0, 2), "cauchy", 1, 1, 1)
expect_identical(none$prediction, double(0))
expect_identical(none$variance, double(0))

# ---- Degenerate models and matrices are named as such -----------------------
near <- rbind(sites, sites[5, ] + c(1e-6, 0))
degenerate <- list(
    # A site a millionth of the range from another, under a smooth model: positive
    # definite in floating point, but the predictions would be garbage.
    list(args = list(c(obs, obs[5] + 0.5), near, targets, "whittleMatern", 1, 1, 2.5),
         pattern = "too close to singular.*give a positive 'nugget'"),
    # Cauchy with smooth 0 makes every covariance the sill: singular, though
    # every site is in its own place.
    list(args = list(obs, sites, targets, "cauchy", 1, 1, 0),
         pattern = "singular .* model 'cauchy' .*every covariance equals the sill"),
    # Whittle-Matern at smooth 100 overflows next to a site.
    list(args = list(obs, sites, rbind(sites[3, ] + 1e-4), "whittleMatern", 1, 0.01, 100),
         pattern = "model 'whittleMatern' gives non-finite covariances with smooth = 100.*distance"),
    list(args = list(obs, sites, targets, "cauchy", 1, 1, 1, nugget = -1),
         pattern = "'nugget' must not be negative"),
    list(args = list(obs, sites, targets, "cauchy", 1, 1, 1, chunkSize = 0),
         pattern = "'chunkSize' must be NULL or a single whole number >= 1"),
    list(args = list(obs, sites, targets, "cauchy", 1, 1, 1, weights = NA),
         pattern = "'weights' must be TRUE or FALSE"))
for (case in degenerate)
    expect_error(do.call(krigingPredict, case$args), pattern = case$pattern,
                 info = case$pattern)
# The nugget mends the near-coincident sites.
mended <- krigingPredict(c(obs, obs[5] + 0.5), near, targets, "whittleMatern",
                         1, 1, 2.5, nugget = 0.01)
expect_true(all(mended$prediction > min(obs) - 1 & mended$prediction < max(obs) + 1))

# ---- The memory guard --------------------------------------------------------
old <- options(kestrelbanner.memoryLimit = 2^20)
expect_error(krigingPredict(obs, sites, matrix(0, 1e5, 2), "cauchy", 1, 1, 1),
             pattern = "kriging 15 sites at 100000 locations needs about 35.9 MiB of memory, more than the 1 MiB available; use a smaller 'chunkSize' \\(a chunk takes 34.3 MiB\\)")
expect_error(krigingPredict(obs, sites, matrix(0, 5000, 2), "cauchy", 1, 1, 1,
                            weights = TRUE),
             pattern = "the weights alone take 1.14 MiB: ask for weights = FALSE")
options(kestrelbanner.memoryLimit = 1e15)
expect_silent(krigingPredict(obs, sites, targets, "cauchy", 1, 1, 1))
options(old)

# When the library itself cannot allocate its scratch, it writes NA weights;
# the message must say memory, not blame the parameters. A child R under an
# address-space cap has room for the weights R allocates, not for the
# library's two scratch matrices of the same size.
if (.Platform$OS.type == "unix" && file.exists("/proc/self/status")) {
    child <- tempfile(fileext = ".R")
    writeLines(c(
        "library(kestrelbanner)",
        "options(kestrelbanner.memoryLimit = 1e15)",
        "set.seed(1)",
        "sites <- matrix(runif(1000), ncol = 2)",
        "targets <- matrix(runif(2e5), ncol = 2)",
        "message <- tryCatch({ krigingWeights(diag(500), sites, targets, 'cauchy', 1, 1, 1); 'computed' },",
        "                    error = function(e) conditionMessage(e))",
        "cat(message)"), child)
    # One BLAS thread: OpenBLAS's per-thread buffers would not fit under the
    # cap. The timeout keeps a child that misbehaves from holding the tests.
    script <- sprintf("ulimit -v 1200000 && exec timeout 120 %s --vanilla %s",
                      shQuote(file.path(R.home("bin"), "Rscript")), shQuote(child))
    said <- suppressWarnings(system2("sh", c("-c", shQuote(script)), stdout = TRUE,
                                     stderr = TRUE,
                                     env = c("OPENBLAS_NUM_THREADS=1", paste0(
                                         "R_LIBS=", paste(.libPaths(), collapse = ":")))))
    expect_true(any(grepl("could not allocate its scratch memory", said)), info = paste(said, collapse = "\n"))
}

# Predictions alone (predict() of a fit with se.fit = FALSE) skip the
# triangular solves and give the same bits.
cauchyFit <- krigingFit(obs, sites, "cauchy", smooth = 0.8, nugget = 0.3)
alone <- predict(cauchyFit, targets, se.fit = FALSE)
both <- predict(cauchyFit, targets)
expect_identical(alone, both$fit)
p <- coef(cauchyFit)
expect_identical(alone, krigingPredict(obs, sites, targets, "cauchy", p[["sill"]],
                                       p[["range"]], 0.8, nugget = 0.3)$prediction)
