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
         pattern = "'obs' must be a numeric vector"),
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
