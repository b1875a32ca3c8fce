# The block sandwich of the latent-process GEV fit: years as replicates
# for the maxima's part of the marginal, given the latent margins.
#
# The marginal's information H (latentHessian) is right where the maxima of
# a year are independent across sites given the processes. Where they are
# not, only the data's part of it is wrong: with z = (mu, eta, xi) at every
# site at the mode (the trends plus u-hat) and D = dz / dtheta (through the
# mode, by central differences of the re-solved mode), that part is
# D' W3 D, W3 the sites' observed information (3 x 3 per site, the minus
# Hessian of their GEV log-likelihoods over their blocks). The sandwich
# replaces it by the variance of the years' scores s_t = D' g_t, g_t the
# gradient in z of year t's maxima:
#   V = H^-1 (H - D' W3 D + J) H^-1,  J = sum_t s_t s_t',
# which is H^-1 again when the sites of a year are independent given the
# processes (E J = D' W3 D), and larger when they are dependent. The
# processes' own variability, which no year replicates, stays in H.

# The matrices J and M = D' W3 D of the free coefficients (their own
# scales), and D (a list over (mu, eta, xi) of sites x coefficients), at
# the fitted theta and its marginal `final`; NULL where a mode about theta
# cannot be found. The predictions' sandwich takes D again for the
# covariance of the coefficients' error with the effects' (latent-predict.R).
latentSandwichParts <- function(problem, theta, free, logged, final) {
    sites <- function(at) {
        found <- latentMarginal(problem, at)
        if (is.null(found$mode)) return(NULL)
        z <- found$model$trend
        z[, problem$latent] <- z[, problem$latent] + found$mode$u
        z
    }
    D <- lapply(1:3, function(k) matrix(0, problem$design$nSites, length(free),
                                        dimnames = list(NULL, free)))
    for (j in seq_along(free)) {
        name <- free[[j]]
        value <- theta[[name]]
        h <- if (logged[[j]]) 1e-4 * value else 1e-4 * max(abs(value), 1)
        up <- theta
        up[[name]] <- value + h
        down <- theta
        down[[name]] <- value - h
        zUp <- sites(up)
        zDown <- sites(down)
        if (is.null(zUp) || is.null(zDown)) return(NULL)
        for (k in 1:3) D[[k]][, j] <- (zUp[, k] - zDown[, k]) / (2 * h)
    }
    z <- final$model$trend
    z[, problem$latent] <- z[, problem$latent] + final$mode$u
    maxima <- problem$maxima
    nBlocks <- nrow(maxima)
    # Each maximum on its own: a 1 x (blocks sites) matrix, the year fastest.
    each <- .Call(X_gevSiteDerivatives$address, matrix(maxima, 1L),
                  rep(z[, 1L], each = nBlocks), rep(z[, 2L], each = nBlocks),
                  rep(z[, 3L], each = nBlocks))
    scores <- Reduce(`+`, lapply(1:3, function(k)
        matrix(each$gradient[, k], nBlocks) %*% D[[k]]))
    site <- .Call(X_gevSiteDerivatives$address, maxima, z[, 1L], z[, 2L], z[, 3L])
    upper <- matrix(c(1L, 2L, 3L, 2L, 4L, 5L, 3L, 5L, 6L), 3L)
    M <- Reduce(`+`, lapply(seq_len(9L) - 1L, function(kl) {
        k <- kl %% 3L + 1L
        l <- kl %/% 3L + 1L
        crossprod(D[[k]], -site$hessian[, upper[k, l]] * D[[l]])
    }))
    list(J = crossprod(scores), M = (M + t(M)) / 2, D = D)
}
