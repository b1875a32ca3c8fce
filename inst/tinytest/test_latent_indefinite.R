# A mode where one site's block of W is indefinite while W + K^-1 is
# positive definite: five sites, the fifth's maxima six times as spread as
# the others' and centred 8 higher, under priors that shrink its location
# and log scale towards the others'. The marginal against the dense
# formula, the fit's gradient against central differences, and the kriged
# effects at the sites against ranef.
kb <- asNamespace("kestrelbanner")

set.seed(1)
n <- 5L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
spread <- c(rep(1, n - 1L), 6)
y <- sapply(seq_len(n), function(i)
    10 + (i == n) * 8 + spread[i] * -log(-log(stats::runif(35))))
exponentialCovariance <- function(sill, range)
    sill * exp(-as.matrix(stats::dist(coords)) / range)
Kloc <- exponentialCovariance(0.1, 0.5)
Kscale <- exponentialCovariance(0.05, 0.5)
K <- rbind(cbind(Kloc, 0 * Kloc), cbind(0 * Kloc, Kscale))
trend <- cbind(rep(10, n), rep(0, n), rep(0, n))
model <- kb$latentSiteFit(y, trend, 1:2, list(Kloc, Kscale))
laplace <- kb$latentLaplace(model, double(2 * n))

# ---- The marginal against the dense formula ---------------------------------
# W and K^-1 formed outright at the package's mode: Newton on
# f(u) = l(u) - u' K^-1 u / 2 from there, then
# f(u-hat) - log|K| / 2 - log|W + K^-1| / 2.
Kinv <- solve(K)
joint <- function(u) {
    theta <- trend
    theta[, 1:2] <- theta[, 1:2] + u
    d <- .Call(kb$X_gevSiteDerivatives$address, y, theta[, 1], theta[, 2], theta[, 3])
    W <- matrix(0, 2 * n, 2 * n)
    W[cbind(1:n, 1:n)] <- -d$hessian[, 1]
    W[cbind(1:n, n + 1:n)] <- W[cbind(n + 1:n, 1:n)] <- -d$hessian[, 2]
    W[cbind(n + 1:n, n + 1:n)] <- -d$hessian[, 4]
    list(f = sum(d$value) - sum(u * (Kinv %*% u)) / 2,
         g = c(d$gradient[, 1:2]) - drop(Kinv %*% u), W = W)
}
u <- laplace$mode$u
for (i in 1:10) {
    j <- joint(u)
    u <- u + drop(solve(j$W + Kinv, j$g))
}
j <- joint(u)
siteBlock <- j$W[c(n, 2 * n), c(n, 2 * n)]
expect_true(min(eigen(siteBlock, symmetric = TRUE)$values) < 0)
expect_true(min(eigen(j$W + Kinv, symmetric = TRUE)$values) > 0)
dense <- j$f - as.numeric(determinant(K)$modulus) / 2 -
    as.numeric(determinant(j$W + Kinv)$modulus) / 2
expect_true(is.finite(laplace$value))
expect_equal(laplace$value, dense, tolerance = 1e-8, scale = 1)
expect_equal(laplace$mode$u, as.vector(u), tolerance = 1e-8)
Sigma <- solve(j$W + Kinv)
expect_equal(kb$latentPosteriorSd(model, laplace$mode), unname(sqrt(diag(Sigma))),
             tolerance = 1e-8)

# Where W + K^-1 itself is not positive definite (here the fifth site's
# log-scale curvature lowered by hand) B~ has no factor: such a point is
# refused rather than given a determinant.
blocks <- kb$latentHessianBlocks(-cbind(j$W[cbind(1:n, 1:n)], j$W[cbind(1:n, n + 1:n)], 0,
                                        j$W[cbind(n + 1:n, n + 1:n)] - 1e3, 0, 0), 1:2)
expect_null(kb$latentFactorPriorB(kb$latentPriorFactor(list(Kloc, Kscale)), blocks))

# ---- The fit: its gradient and its kriged effects at the sites --------------
# Sills and ranges held at the priors above, so that the mode stays
# indefinite at the site whatever the trends.
held <- list(loc.sill = 0.1, loc.range = 0.5, logscale.sill = 0.05, logscale.range = 0.5)
fit <- gevLatentFit(y, coords, fixed = held, control = list(hessian = FALSE))
expect_equal(fit$convergence, 0L)
theta <- coef(fit)
design <- fit$design
problem <- kb$latentProblem(y, design, 1:2, fit$correlation, names(theta))
found <- kb$latentMarginal(problem, theta)
expect_null(found$mode$root)
expect_equal(found$value, as.numeric(logLik(fit)), tolerance = 1e-10, scale = 1)
analytic <- kb$latentMarginalGradient(problem, theta, found)
step <- 1e-4
numeric <- vapply(seq_along(theta), function(k) {
    logged <- grepl("\\.(sill|range)$", names(theta)[[k]])
    up <- theta
    down <- theta
    up[[k]] <- if (logged) theta[[k]] * exp(step) else theta[[k]] + step
    down[[k]] <- if (logged) theta[[k]] * exp(-step) else theta[[k]] - step
    (kb$latentMarginal(problem, up)$value - kb$latentMarginal(problem, down)$value) /
        (2 * step)
}, 0)
expect_true(all(abs(analytic - numeric) <= 1e-5 * pmax(1, abs(numeric))))

atSites <- predict(fit, type = "effects")
effects <- ranef(fit)
for (part in c("loc", "logscale")) {
    expect_equal(unname(atSites[, part]), effects[[part]], tolerance = 1e-8)
    expect_equal(unname(atSites[, paste0(part, ".sd")]), effects[[paste0(part, ".sd")]],
                 tolerance = 1e-6)
}

# Two stations may share a name (a truncated one, say): the effects' rows
# take unique names, where a data frame's row names refused them.
set.seed(3)
twinSites <- cbind(runif(8), runif(8))
twinMaxima <- matrix(20 + 3 * (1 / rexp(8 * 25) - 1) / 1, 25, 8,
                     dimnames = list(NULL, rep(c("PASS", "VALLEY"), 4)))
twinFit <- suppressWarnings(gevLatentFit(twinMaxima, twinSites, latent = "loc",
                                         control = list(hessian = FALSE)))
expect_identical(rownames(ranef(twinFit)), make.unique(rep(c("PASS", "VALLEY"), 4)))
