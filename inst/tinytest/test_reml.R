# Maximum likelihood and REML with a trend, against the Gaussian
# likelihoods written out in plain R: the reported log-likelihood is the one
# at the estimates, the trend is the generalised least-squares one, and no
# other optimiser finds a higher maximum.
source("helpers.R", local = TRUE)

# The log-likelihood at covariance parameters p, the trend at its
# generalised least-squares estimate (solve() on the dense matrix):
#   ML:   -n/2 log(2 pi) - 1/2 log|S| - 1/2 r'S^-1 r
#   REML: -(n-p)/2 log(2 pi) - 1/2 log|S| - 1/2 log|X'S^-1 X| - 1/2 r'S^-1 r.
refLikelihood <- function(obs, coords, design, model, p, method) {
    n <- length(obs)
    cov <- refCovariance(as.matrix(dist(coords)), model, p[["sill"]],
                         p[["range"]], p[["smooth"]]) + p[["nugget"]] * diag(n)
    inverseX <- solve(cov, design)
    gram <- crossprod(design, inverseX)
    beta <- drop(solve(gram, crossprod(inverseX, obs)))
    r <- obs - drop(design %*% beta)
    quadratic <- sum(r * solve(cov, r))
    logDet <- determinant(cov)$modulus[[1L]]
    value <- if (method == "ML") -n / 2 * log(2 * pi) - logDet / 2 - quadratic / 2
        else -(n - ncol(design)) / 2 * log(2 * pi) - logDet / 2 -
            determinant(gram)$modulus[[1L]] / 2 - quadratic / 2
    list(value = value, beta = beta)
}

# The largest value Nelder-Mead finds over the free covariance parameters on
# the log scale, from a point away from the fit's.
refMaximum <- function(obs, coords, design, model, from, free, method) {
    objective <- function(point) {
        p <- from
        p[free] <- exp(point)
        value <- tryCatch(refLikelihood(obs, coords, design, model, p, method)$value,
                          error = function(e) -Inf, warning = function(w) -Inf)
        if (is.finite(value)) -value else Inf
    }
    found <- optim(log(from[free] * 1.2), objective,
                   control = list(maxit = 4000, reltol = 1e-12))
    found <- optim(found$par, objective, control = list(maxit = 4000, reltol = 1e-12))
    -found$value
}

set.seed(4)
n <- 80
sites <- matrix(runif(2 * n), ncol = 2)
covariate <- data.frame(depth = cos(4 * sites[, 1]) + sites[, 2])
noisy <- refCovariance(as.matrix(dist(sites)), "whittleMatern", 0.8, 0.1, 1) +
    0.1 * diag(n)
obs <- 1 + 2 * sites[, 1] - sites[, 2] + covariate$depth +
    drop(crossprod(chol(noisy), rnorm(n)))
# A smooth field without noise, whose nugget's maximum is at 0.
smooth <- refCovariance(as.matrix(dist(sites)), "whittleMatern", 1, 0.3, 2.5)
smoothObs <- 3 * sites[, 2] + drop(crossprod(chol(smooth + 1e-10 * diag(n)),
                                             rnorm(n)))

cases <- list(
    list(trend = ~ x + y, method = "ML", nugget = TRUE, obs = obs),
    list(trend = ~ x + y, method = "REML", nugget = TRUE, obs = obs),
    list(trend = ~ x + depth, method = "REML", nugget = FALSE, obs = obs),
    list(trend = ~ 1, method = "REML", nugget = 0.1, obs = obs),
    list(trend = ~ y, method = "REML", nugget = TRUE, obs = smoothObs,
         smooth = 2.5),
    list(trend = ~ y, method = "ML", nugget = TRUE, obs = smoothObs,
         smooth = 2.5))
for (case in cases) {
    label <- sprintf("%s %s, nugget %s", case$method, deparse1(case$trend),
                     format(case$nugget))
    smoothness <- if (is.null(case$smooth)) 1 else case$smooth
    fit <- krigingFit(case$obs, sites, smooth = smoothness, nugget = case$nugget,
                      trend = case$trend, data = covariate, method = case$method)
    p <- coef(fit)
    design <- model.matrix(case$trend, data.frame(x = sites[, 1], y = sites[, 2],
                                                  covariate))
    expect_identical(names(p)[startsWith(names(p), "trend.")],
                     paste0("trend.", colnames(design)), info = label)
    ref <- refLikelihood(case$obs, sites, design, "whittleMatern", p, case$method)
    expect_equal(fit$logLik, ref$value, tolerance = 1e-10, check.attributes = FALSE,
                 info = label)
    expect_equal(unname(p[startsWith(names(p), "trend.")]), ref$beta,
                 tolerance = 1e-8, check.attributes = FALSE, info = label)
    free <- c("sill", "range", if (isTRUE(case$nugget)) "nugget")
    if (isTRUE(case$nugget) && p[["nugget"]] == 0) {
        # At the bound: the reference searches from a small nugget.
        p[["nugget"]] <- 1e-6 * p[["sill"]]
    }
    best <- refMaximum(case$obs, sites, design, "whittleMatern", p, free, case$method)
    expect_true(fit$logLik >= best - 1e-6,
                info = sprintf("%s: fit %.8f, plain R %.8f", label, fit$logLik, best))
    expect_identical(attr(logLik(fit), "df"), length(free) + ncol(design),
                     info = label)
    expect_identical(fit$method, case$method, info = label)
}

# The smooth field's REML nugget is at its bound, as its ML one.
remlAtBound <- krigingFit(smoothObs, sites, smooth = 2.5, nugget = TRUE,
                          trend = ~ y, method = "REML")
expect_identical(coef(remlAtBound)[["nugget"]], 0)

# REML undoes ML's shrinking of the sill by the trend's p coefficients.
ml <- krigingFit(obs, sites, smooth = 1, trend = ~ x + y, method = "ML")
reml <- krigingFit(obs, sites, smooth = 1, trend = ~ x + y, method = "REML")
expect_true(coef(reml)[["sill"]] > coef(ml)[["sill"]])
# With a known mean there are no contrasts to take: REML is ML.
known <- krigingFit(obs, sites, smooth = 1, mean = 2, method = "ML")
expect_equal(krigingFit(obs, sites, smooth = 1, mean = 2, method = "REML")$logLik,
             known$logLik, tolerance = 0)
expect_stdout(print(reml), "restricted maximum-likelihood")
expect_stdout(print(summary(reml)), "restricted log-likelihood")
expect_error(krigingFit(obs, sites, smooth = 1, method = "Bayes"),
             "'method' must be \"ML\" or \"REML\"")
# A trend that the observations follow exactly leaves nothing to fit.
expect_error(krigingFit(1 + 2 * sites[, 1], sites, smooth = 1, trend = ~ x),
             "'obs' follow 'trend' exactly")
