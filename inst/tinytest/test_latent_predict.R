# The latent-process GEV fit at new locations: the kriged effects against
# the dense formulas written out here, the fitted sites as locations, the
# return levels' delta method against one by differences of the whole
# chain (mode re-solved at each trend), the draws against both, the seed
# handling of simulate, and bad input.
kb <- asNamespace("kestrelbanner")

set.seed(21)
n <- 12L
coords <- cbind(x = runif(n), y = runif(n))
D <- as.matrix(dist(coords))
drawProcess <- function(K) drop(crossprod(chol(K), rnorm(nrow(K))))
siteLoc <- 10 + 2 * coords[, 1] + drawProcess(0.5 * exp(-D / 0.4))
siteScale <- exp(log(2) + drawProcess(0.03 * exp(-D / 0.4)))
maxima <- sapply(seq_len(n), function(i)
    siteLoc[i] + siteScale[i] * expm1(-0.1 * log(-log(runif(60)))) / 0.1)
fit <- gevLatentFit(maxima, coords, loc = ~ x)
theta <- coef(fit)
beta <- theta[1:4]
newXY <- cbind(x = c(0.5, 0.1, 0.93, coords[3, 1] + 1e-3),
               y = c(0.5, 0.8, 0.07, coords[3, 2]))

# ---- The dense formulas ---------------------------------------------------
# K^-1 and the posterior covariance (W + K^-1)^-1 formed outright, the mode
# by a plain Newton on l(u) - u' K^-1 u / 2.
exponential <- function(h, part) theta[[paste0(part, ".sill")]] *
    exp(-h / theta[[paste0(part, ".range")]])
K <- as.matrix(Matrix::bdiag(exponential(D, "loc"), exponential(D, "logscale")))
Kinv <- solve(K)
trendAt <- function(b) cbind(b[[1]] + b[[2]] * coords[, 1], b[[3]], b[[4]])
derivatives <- function(b, u) {
    z <- trendAt(b)
    z[, 1:2] <- z[, 1:2] + u
    d <- .Call(kb$X_gevSiteDerivatives$address, maxima, z[, 1], z[, 2], z[, 3])
    W <- matrix(0, 2 * n, 2 * n)
    W[cbind(1:n, 1:n)] <- -d$hessian[, 1]
    W[cbind(1:n, n + 1:n)] <- W[cbind(n + 1:n, 1:n)] <- -d$hessian[, 2]
    W[cbind(n + 1:n, n + 1:n)] <- -d$hessian[, 4]
    list(gradient = c(d$gradient[, 1:2]), W = W)
}
uHat <- c(ranef(fit)$loc, ranef(fit)$logscale)
modeAt <- function(b) {
    u <- uHat
    for (iteration in 1:50) {
        d <- derivatives(b, u)
        step <- solve(d$W + Kinv, d$gradient - Kinv %*% u)
        u <- u + drop(step)
        if (max(abs(step)) < 1e-13) break
    }
    u
}
Sigma <- solve(derivatives(beta, uHat)$W + Kinv)
crossK <- function(xy) {
    h <- sqrt(outer(coords[, 1], xy[, 1], "-")^2 + outer(coords[, 2], xy[, 2], "-")^2)
    zero <- matrix(0, n, nrow(xy))
    list(loc = rbind(exponential(h, "loc"), zero),
         logscale = rbind(zero, exponential(h, "logscale")))
}
dense <- function(xy, u = uHat) {
    k <- crossK(xy)
    mean <- sapply(k, function(kj) drop(crossprod(kj, Kinv %*% u)))
    covariance <- function(a, b)
        (if (identical(a, b)) theta[[paste0(a, ".sill")]] else 0) -
            colSums(k[[a]] * (Kinv %*% k[[b]])) +
            colSums((Kinv %*% k[[a]]) * (Sigma %*% Kinv %*% k[[b]]))
    list(mean = mean, loc = covariance("loc", "loc"),
         cross = covariance("loc", "logscale"),
         logscale = covariance("logscale", "logscale"))
}

effects <- predict(fit, newXY, type = "effects")
expected <- dense(newXY)
expect_equal(colnames(effects), c("loc", "loc.sd", "logscale", "logscale.sd"))
expect_equal(effects[, c("loc", "logscale")], expected$mean, tolerance = 1e-8,
             check.attributes = FALSE)
expect_equivalent(effects[, "loc.sd"], sqrt(expected$loc), tolerance = 1e-8)
expect_equivalent(effects[, "logscale.sd"], sqrt(expected$logscale), tolerance = 1e-8)

# At the sites themselves the kriged effects are the fitted ones, under
# both priors; without newdata, likewise.
sparse <- gevLatentFit(maxima, coords, loc = ~ x, control = list(neighbours = 4))
for (f in list(fit, sparse)) {
    info <- if (f$neighbours) "nearest-neighbour prior" else "dense prior"
    atSites <- predict(f, coords, type = "effects")
    expect_equal(atSites, as.matrix(ranef(f)), tolerance = 1e-8,
                 check.attributes = FALSE, info = info)
    expect_equal(predict(f, type = "effects"), atSites, info = info)
}
# Under the nearest-neighbour prior a new location conditions on its k
# nearest sites: u* | u_N ~ N(b' u_N, k** - k_N*' b), b = K_NN^-1 k_N*, so
# E = b' u-hat_N and Var = k** - k_N*' b + b' Sigma_NN b. With k = n - 1 the
# prior's precision is K^-1 (to rounding), so the dense fit's estimates
# under it keep its mode and Sigma.
nearestKriging <- function(xy) {
    out <- matrix(0, nrow(xy), 4L)
    for (i in seq_len(nrow(xy))) {
        h <- sqrt((coords[, 1] - xy[i, 1])^2 + (coords[, 2] - xy[i, 2])^2)
        N <- order(h)[seq_len(n - 1L)]
        for (j in 1:2) {
            part <- c("loc", "logscale")[j]
            k <- exponential(h[N], part)
            b <- solve(exponential(D[N, N], part), k)
            rows <- (j - 1L) * n + N
            out[i, 2 * j - 1] <- sum(b * uHat[rows])
            out[i, 2 * j] <- sqrt(theta[[paste0(part, ".sill")]] - sum(k * b) +
                                  sum(b * (Sigma[rows, rows] %*% b)))
        }
    }
    out
}
everySite <- fit
everySite$neighbours <- n - 1L
expect_equivalent(predict(everySite, newXY, type = "effects"), nearestKriging(newXY),
                  tolerance = 1e-8)

# The effects' sandwich (type "sandwich"): each effect's covariance gains
# A' (J - W) A, A = Sigma K^-1 k*, J the cross-products of the years'
# scores in u at the mode.
yearScores <- t(vapply(seq_len(nrow(maxima)), function(t) {
    z <- trendAt(beta)
    z[, 1:2] <- z[, 1:2] + uHat
    d <- .Call(kb$X_gevSiteDerivatives$address, maxima[t, , drop = FALSE],
               z[, 1], z[, 2], z[, 3])
    c(d$gradient[, 1:2])
}, double(2 * n)))
excess <- crossprod(yearScores) - derivatives(beta, uHat)$W
effectsSandwich <- function(xy) {
    A <- lapply(crossK(xy), function(k) Sigma %*% Kinv %*% k)
    added <- function(a, b) colSums(A[[a]] * (excess %*% A[[b]]))
    list(loc = added("loc", "loc"), cross = added("loc", "logscale"),
         logscale = added("logscale", "logscale"), A = A)
}
# The coefficients' error and the effects': X = the trend rows of
# H^-1 (sum_t s_t g_t,u' - C), s_t = D' g_t the years' scores in the
# coefficients (D, dz / dtheta through the mode, the fit's own), C =
# sum_i D_i' W3_i over the latent columns.
D <- fit$sandwich$D
zHat <- trendAt(beta)
zHat[, 1:2] <- zHat[, 1:2] + uHat
coefficientScores <- t(vapply(seq_len(nrow(maxima)), function(t) {
    d <- .Call(kb$X_gevSiteDerivatives$address, maxima[t, , drop = FALSE],
               zHat[, 1], zHat[, 2], zHat[, 3])
    drop(crossprod(D[[1]], d$gradient[, 1]) + crossprod(D[[2]], d$gradient[, 2]) +
             crossprod(D[[3]], d$gradient[, 3]))
}, double(length(theta))))
siteHessian <- .Call(kb$X_gevSiteDerivatives$address, maxima, zHat[, 1], zHat[, 2],
                     zHat[, 3])$hessian
w3 <- function(k, l) -siteHessian[, matrix(c(1, 2, 3, 2, 4, 5, 3, 5, 6), 3)[k, l]]
C <- cbind(t(D[[1]] * w3(1, 1) + D[[2]] * w3(2, 1) + D[[3]] * w3(3, 1)),
           t(D[[1]] * w3(1, 2) + D[[2]] * w3(2, 2) + D[[3]] * w3(3, 2)))
X <- (solve(fit$information) %*% (crossprod(coefficientScores, yearScores) - C))[1:4, ]

# ---- GEV parameters and return levels ----------------------------------
V <- vcov(fit)[1:4, 1:4]
quantile <- function(p, mu, sigma, xi) mu + sigma * ((-log(p))^-xi - 1) / xi
# The level at a location as a function of beta (the mode re-solved there)
# and of a shift of the location's effects.
levelAt <- function(b, shift, xy, period) {
    mean <- dense(xy, modeAt(b))$mean
    quantile(1 - 1 / period, b[[1]] + b[[2]] * xy[, 1] + mean[1] + shift[[1]],
             exp(b[[3]] + mean[2] + shift[[2]]), b[[4]])
}
differenced <- function(f, x, h = 1e-5)
    vapply(seq_along(x), function(k) {
        up <- x; up[k] <- up[k] + h
        down <- x; down[k] <- down[k] - h
        (f(up) - f(down)) / (2 * h)
    }, 0)
parameters <- predict(fit, newXY, se.fit = TRUE)
# type "hessian": the model's covariances, V the Hessian's and the effects'
# Sigma; "sandwich" (the default): the block sandwich's V and the effects'
# sandwich.
for (type in c("sandwich", "hessian")) {
    levels <- returnLevel(fit, c(10, 100), newXY, type = type)
    expect_equal(colnames(levels$level), c("10", "100"))
    Vt <- vcov(fit, type = type)[1:4, 1:4]
    for (i in seq_len(nrow(newXY))) for (period in c(10, 100)) {
        xy <- newXY[i, , drop = FALSE]
        e <- dense(xy)
        if (type == "sandwich")
            e[c("loc", "cross", "logscale")] <- Map(`+`, e[c("loc", "cross", "logscale")],
                                                    effectsSandwich(xy)[c("loc", "cross", "logscale")])
        gBeta <- differenced(function(b) levelAt(b, c(0, 0), xy, period), beta)
        gU <- differenced(function(s) levelAt(beta, s, xy, period), c(0, 0))
        Vu <- matrix(c(e$loc, e$cross, e$cross, e$logscale), 2)
        crossTerm <- if (type == "sandwich") {
            A <- effectsSandwich(xy)$A
            2 * sum(gBeta * (X %*% (A$loc * gU[[1]] + A$logscale * gU[[2]])))
        } else 0
        se <- sqrt(sum(gBeta * (Vt %*% gBeta)) + sum(gU * (Vu %*% gU)) + crossTerm)
        info <- paste(type, "location", i, "period", period)
        expect_equivalent(levels$level[i, as.character(period)],
                          levelAt(beta, c(0, 0), xy, period), tolerance = 1e-8, info = info)
        expect_equivalent(levels$se[i, as.character(period)], se, tolerance = 1e-5,
                          info = info)
    }
}
levels <- returnLevel(fit, c(10, 100), newXY)
# The parameters' standard errors by the same chain: loc's gradient in beta.
gLoc <- differenced(function(b) b[[1]] + b[[2]] * newXY[1, 1] +
                        dense(newXY[1, , drop = FALSE], modeAt(b))$mean[1], beta)
atFirst <- effectsSandwich(newXY[1, , drop = FALSE])
expect_equivalent(parameters$se.fit[1, "loc"],
                  sqrt(sum(gLoc * (V %*% gLoc)) + dense(newXY[1, , drop = FALSE])$loc +
                           atFirst$loc + 2 * sum(gLoc * (X %*% atFirst$A$loc))),
                  tolerance = 1e-5)
expect_equal(parameters$fit[, "shape"], rep(beta[[4]], 4), check.attributes = FALSE)
expect_equal(parameters$se.fit[, "shape"], rep(sqrt(V[4, 4]), 4))
expect_identical(predict(fit, newXY), parameters$fit)

# Draws from each location's predictive: their spread is the delta
# method's where the level is close to linear over it (a short period,
# well-estimated sites), and their interval holds the level.
set.seed(8)
drawn <- returnLevel(fit, c(2, 10), newXY[1:2, ], nsim = 40000)
delta <- returnLevel(fit, c(2, 10), newXY[1:2, ])
expect_equal(drawn$level, delta$level)
expect_equal(drawn$se, delta$se, tolerance = 0.03)
expect_true(all(drawn$lower < drawn$level & drawn$level < drawn$upper))
expect_equal((drawn$upper - drawn$lower) / (2 * qnorm(0.975)), delta$se, tolerance = 0.06)
expect_identical(returnLevel(fit, c(2, 10), newXY[1:2, ], se = FALSE), delta$level)

# ---- simulate -------------------------------------------------------------
# A seed gives the same draws and leaves the caller's stream where it was;
# without one the draws continue it and the attribute records its state.
set.seed(99)
before <- .Random.seed
first <- simulate(fit, 3, seed = 17, newdata = newXY)
expect_identical(.Random.seed, before)
expect_identical(simulate(fit, 3, seed = 17, newdata = newXY), first)
expect_identical(attr(first, "seed"), structure(17, kind = as.list(RNGkind())))
unseeded <- simulate(fit, 3, newdata = newXY)
expect_identical(attr(unseeded, "seed"), before)
expect_false(identical(.Random.seed, before))
expect_false(isTRUE(all.equal(unseeded, first, check.attributes = FALSE)))
expect_equal(dim(first), c(4L, 3L, 3L))
# The draws' moments are the predictive's: many draws at two locations.
many <- simulate(fit, 20000, seed = 3, newdata = newXY[1:2, ])
expect_equal(rowMeans(many[, "loc", ]), parameters$fit[1:2, "loc"], tolerance = 0.01)
expect_equal(apply(many[, "loc", ], 1, sd), parameters$se.fit[1:2, "loc"],
             tolerance = 0.03)
expect_equal(apply(many[, "shape", ], 1, sd), parameters$se.fit[1:2, "shape"],
             tolerance = 0.03)
# Maxima beside the parameters: blocks x locations x draws, the GEV of the
# draw's parameters (their median is the GEV's at the parameters).
withMaxima <- simulate(fit, 2, seed = 5, blocks = 4000)
expect_equivalent(withMaxima$parameters, simulate(fit, 2, seed = 5))
expect_equal(dim(withMaxima$maxima), c(4000L, n, 2L))
p <- withMaxima$parameters[1, , 1]
expect_equal(median(withMaxima$maxima[, 1, 1]),
             quantile(0.5, p[["loc"]], p[["scale"]], p[["shape"]]), tolerance = 0.03)

# ---- Bad input -------------------------------------------------------------
badCalls <- list(
    list(function() predict(fit, cbind(newXY, 1)), "'newdata' has 3 column"),
    list(function() predict(fit, newXY, se.fit = NA), "'se.fit' must be TRUE or FALSE"),
    list(function() predict(fit, newXY, sefit = TRUE), "sefit"),
    list(function() returnLevel(fit, 1, newXY), "'period' must be greater than 1"),
    list(function() returnLevel(fit, c(10, NA), newXY), "'period' must be a numeric"),
    list(function() returnLevel(fit, 10, newXY, nsim = 2.5),
         "'nsim' must be a single whole number >= 0"),
    list(function() returnLevel(fit, 10, newXY, nsim = -1), "'nsim'"),
    list(function() returnLevel(fit, 10, newXY, filename = "x.tif"),
         "'filename' is for a SpatRaster 'newdata' only"),
    list(function() simulate(fit, 0), "'nsim' must be a single whole number >= 1"),
    list(function() simulate(fit, 1, blocks = 1.5), "'blocks' must be a single whole number"),
    list(function() predict(fit, data.frame(a = "x", b = "y")), "'newdata'"))
for (case in badCalls) expect_error(case[[1]](), pattern = case[[2]], info = case[[2]])

# ---- plot ------------------------------------------------------------------
# The sites' effects, and over a raster the map of returnLevel's values.
grDevices::pdf(NULL)
expect_identical(plot(fit), ranef(fit))
if (requireNamespace("terra", quietly = TRUE)) {
    grid <- terra::rast(nrows = 6, ncols = 8, xmin = -0.2, xmax = 1.2, ymin = 0,
                        ymax = 1, crs = "")
    expect_identical(terra::values(plot(fit, grid, period = 50)),
                     terra::values(returnLevel(fit, 50, grid)))
}
grDevices::dev.off()
expect_error(plot(fit, newXY), "'newdata' for plot\\(\\) must be a terra SpatRaster")
expect_error(plot(fit, period = c(10, 20), newdata = grid),
             "'period' must be a single return period")
