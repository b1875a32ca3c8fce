# The latent-process GEV model's Laplace marginal: against the same formulas
# written densely here (K^-1 and the determinant of W + K^-1, no B), against
# a brute-force integral at two sites, the mode's equation at the returned
# random effects, recovery of the trends on simulated data, and bad input.
kb <- asNamespace("kestrelbanner")

# Maxima at the sites given the per-site GEV parameters: blocks x sites.
simulateMaxima <- function(nBlocks, loc, scale, shape) {
    sapply(seq_along(loc), function(i)
        loc[i] + scale[i] * expm1(-shape[i] * log(-log(stats::runif(nBlocks)))) / shape[i])
}

exponentialCovariance <- function(coords, sill, range)
    sill * exp(-as.matrix(stats::dist(coords)) / range)

# A Gaussian vector with covariance K.
drawProcess <- function(K) drop(crossprod(chol(K), stats::rnorm(nrow(K))))

siteDerivatives <- function(maxima, theta)
    .Call(kb$X_gevSiteDerivatives$address, maxima, theta[, 1], theta[, 2], theta[, 3])

# ---- The native site log-likelihoods against evd ---------------------------
if (requireNamespace("evd", quietly = TRUE)) {
    set.seed(11)
    theta <- cbind(c(10, 11, 9.5), log(c(2, 1.5, 3)), c(0.1, -0.2, 0))
    y <- simulateMaxima(8L, theta[, 1], exp(theta[, 2]), c(0.1, -0.2, 1e-300))
    y[3, 2] <- NA
    ref <- vapply(1:3, function(i) sum(evd::dgev(y[, i], theta[i, 1], exp(theta[i, 2]),
                                                 theta[i, 3], log = TRUE), na.rm = TRUE), 0)
    expect_equal(siteDerivatives(y, theta)$value, ref, tolerance = 1e-12)
}

# ---- The marginal against a dense implementation ---------------------------
# Six sites, latent loc and log scale: the mode by Newton on
# f(u) = l(u) - u' K^-1 u / 2 with K^-1 and W + K^-1 formed outright (no
# clipping: started at the package's mode), the marginal
# f(u-hat) - log|K| / 2 - log|W + K^-1| / 2.
set.seed(3)
n <- 6L
coords <- cbind(stats::runif(n), stats::runif(n))
Kloc <- exponentialCovariance(coords, 0.8, 0.4)
Kscale <- exponentialCovariance(coords, 0.05, 0.3)
trend <- cbind(rep(10, n), rep(log(2), n), rep(0.1, n))
y <- simulateMaxima(25L, trend[, 1] + drawProcess(Kloc),
                    exp(trend[, 2] + drawProcess(Kscale)), trend[, 3])
y[c(2, 7, 40)] <- NA
model <- kb$latentSiteFit(y, trend, 1:2, list(Kloc, Kscale))
laplace <- kb$latentLaplace(model, double(2 * n))

denseMarginal <- function(y, trend, K, u) {
    Kinv <- solve(K)
    joint <- function(u) {
        theta <- trend
        theta[, 1:2] <- theta[, 1:2] + u
        d <- siteDerivatives(y, theta)
        W <- matrix(0, 2 * n, 2 * n)
        at <- cbind(1:n, n + 1:n)
        W[cbind(at[, 1], at[, 1])] <- -d$hessian[, 1]
        W[cbind(at[, 1], at[, 2])] <- -d$hessian[, 2]
        W[cbind(at[, 2], at[, 1])] <- -d$hessian[, 2]
        W[cbind(at[, 2], at[, 2])] <- -d$hessian[, 4]
        list(f = sum(d$value) - sum(u * (Kinv %*% u)) / 2,
             g = c(d$gradient[, 1:2]) - drop(Kinv %*% u), W = W)
    }
    for (i in 1:20) {
        j <- joint(u)
        u <- u + solve(j$W + Kinv, j$g)
    }
    j <- joint(u)
    list(value = j$f - determinant(K)$modulus / 2 - determinant(j$W + Kinv)$modulus / 2,
         u = u)
}
K <- rbind(cbind(Kloc, 0 * Kloc), cbind(0 * Kloc, Kscale))
dense <- denseMarginal(y, trend, K, laplace$mode$u)
expect_equal(laplace$value, as.numeric(dense$value), tolerance = 1e-8, scale = 1)
expect_equal(laplace$mode$u, as.vector(dense$u), tolerance = 1e-8)
# From a start far from the mode, where the site Hessians are indefinite,
# the clipped steps and the line search reach the same mode.
far <- kb$latentLaplace(model, solve(K, c(rep(3, n), rep(-0.5, n))))
expect_equal(far$value, laplace$value, tolerance = 1e-8, scale = 1)

# ---- The marginal against a brute-force integral ---------------------------
# Two sites, latent loc alone: the integral of exp(l(u)) N(u; 0, K) on a
# 161 x 161 grid over the mode +- 8 posterior standard deviations (the
# integrand is smooth, so the trapezoid sums are exact far beyond the
# Laplace error). The Laplace error in the log is O(1 / blocks): here about
# -0.19 / blocks from 40 blocks per site on (-0.0046 at 40, -0.0015 at 160,
# -0.0004 at 640 over three seeds), so below 0.01 at 40 and less than half
# of that at 160.
bruteForce <- function(y, trend, K, mode, sd) {
    grid <- lapply(1:2, function(k) mode[k] + seq(-8, 8, length.out = 161) * sd[k])
    Kinv <- solve(K)
    logDens <- outer(seq_along(grid[[1]]), seq_along(grid[[2]]), Vectorize(function(i, j) {
        u <- c(grid[[1]][i], grid[[2]][j])
        theta <- trend
        theta[, 1] <- theta[, 1] + u
        sum(siteDerivatives(y, theta)$value) - sum(u * (Kinv %*% u)) / 2
    }))
    top <- max(logDens)
    cell <- diff(grid[[1]][1:2]) * diff(grid[[2]][1:2])
    top + log(sum(exp(logDens - top)) * cell) - log(2 * pi) -
        as.numeric(determinant(K)$modulus) / 2
}
set.seed(5)
two <- cbind(c(0, 1), c(0, 0))
K2 <- exponentialCovariance(two, 1, 1)
trend2 <- cbind(c(10, 10), log(c(2, 2)), c(0.1, 0.1))
errors <- vapply(c(40L, 160L), function(nBlocks) {
    y2 <- simulateMaxima(nBlocks, trend2[, 1] + drawProcess(K2), exp(trend2[, 2]), trend2[, 3])
    m <- kb$latentSiteFit(y2, trend2, 1L, list(K2))
    found <- kb$latentLaplace(m, double(2))
    sd <- kb$latentPosteriorSd(m, found$mode)
    found$value - bruteForce(y2, trend2, K2, found$mode$u, sd)
}, 0)
expect_true(abs(errors[1]) < 0.01, info = paste(errors, collapse = " "))
expect_true(abs(errors[2]) < abs(errors[1]) / 2, info = paste(errors, collapse = " "))

# ---- A fit: the mode's equation and the trends -----------------------------
# 40 sites, 40 blocks, latent loc and scale under the exponential
# correlation; the trends within three standard errors of the values that
# drew the data.
set.seed(7)
n <- 40L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
truth <- c("loc.(Intercept)" = 10, "logscale.(Intercept)" = log(2), "shape.(Intercept)" = 0.1)
y <- simulateMaxima(40L, truth[[1]] + drawProcess(exponentialCovariance(coords, 0.5, 0.3)),
                    exp(truth[[2]] + drawProcess(exponentialCovariance(coords, 0.04, 0.3))),
                    rep(truth[[3]], n))
fit <- gevLatentFit(y, coords)
expect_inherits(fit, "gevLatentFit")
expect_equal(names(coef(fit)), c(names(truth), "loc.sill", "loc.range",
                                 "logscale.sill", "logscale.range"))
se <- sqrt(diag(vcov(fit)))
expect_true(all(abs(coef(fit)[names(truth)] - truth) < 3 * se[names(truth)]))
expect_equal(as.numeric(logLik(fit)), fit$logLik)
expect_equal(attr(logLik(fit), "df"), 7L)

effects <- ranef(fit)
expect_equal(names(effects), c("loc", "loc.sd", "logscale", "logscale.sd"))
b <- coef(fit)
Kfit <- rbind(cbind(exponentialCovariance(coords, b[["loc.sill"]], b[["loc.range"]]), matrix(0, n, n)),
              cbind(matrix(0, n, n), exponentialCovariance(coords, b[["logscale.sill"]], b[["logscale.range"]])))
u <- c(effects$loc, effects$logscale)
theta <- cbind(b[[1]] + effects$loc, b[[2]] + effects$logscale, rep(b[[3]], n))
d <- siteDerivatives(y, theta)
modeGradient <- c(d$gradient[, 1:2]) - solve(Kfit, u)
expect_true(max(abs(modeGradient)) < 1e-8 * max(abs(d$gradient[, 1:2])))
# Posterior standard deviations below the prior's, above 0.
expect_true(all(effects$loc.sd > 0 & effects$loc.sd < sqrt(b[["loc.sill"]])))
expect_true(all(effects$logscale.sd > 0 & effects$logscale.sd < sqrt(b[["logscale.sill"]])))

# Held coefficients stay where they are put and leave the degrees of freedom.
held <- gevLatentFit(y, coords, latent = "loc", fixed = list(loc.range = 0.3),
                     control = list(hessian = FALSE))
expect_equal(coef(held)[["loc.range"]], 0.3)
expect_equal(attr(logLik(held), "df"), 4L)

# ---- An outer point where no mode can be found -----------------------------
# Trends that put maxima outside their supports at u = 0: a marginal of
# -Inf for the search, not an error.
bad <- kb$latentSiteFit(y[, 1:6], cbind(rep(30, 6), rep(0, 6), rep(0.5, 6)), 1L,
                        list(exponentialCovariance(coords[1:6, ], 0.5, 0.3)))
expect_identical(kb$latentLaplace(bad, double(6))$value, -Inf)
expect_identical(kb$latentLaplace(bad, double(6))$reason, "support")
# At the start values the error gives that reason and the remedy.
expect_error(gevLatentFit(y, coords, latent = "loc",
                          start = c("loc.(Intercept)" = 30, "shape.(Intercept)" = 0.5)),
             pattern = "some maximum lies outside its support at every mode tried; give 'start'",
             fixed = TRUE)

# ---- Bad input -------------------------------------------------------------
small <- y[, 1:5]
cases <- list(
    list(args = list(latent = "rate"), error = "'latent' names 'rate'"),
    list(args = list(latent = character(0)), error = "'latent' must name"),
    list(args = list(correlation = "spherical"), error = "'correlation' must be one of"),
    list(args = list(smooth = -1), error = "'smooth'"),
    list(args = list(smooth = NA), error = "'smooth' must be a single finite number"),
    list(args = list(fixed = list(loc.nugget = 1)), error = "'fixed' names 'loc.nugget'"),
    list(args = list(fixed = list(loc.sill = -1)), error = "'fixed$loc.sill' must be positive"),
    list(args = list(start = c(loc.range = 0)), error = "'start' must give positive"),
    list(args = list(control = list(hessian = NA)), error = "'control$hessian'"))
for (case in cases)
    expect_error(do.call(gevLatentFit, c(list(small, coords[1:5, ]), case$args)),
                 pattern = case$error, fixed = TRUE, info = case$error)
expect_error(gevLatentFit(y[, 1:4], coords[1:4, ]), pattern = "4 site(s), but the latent processes have 4",
             fixed = TRUE)
expect_error(gevLatentFit(y[, 1:5], coords[1:6, ]), pattern = "'maxima' has 5 column(s)", fixed = TRUE)
