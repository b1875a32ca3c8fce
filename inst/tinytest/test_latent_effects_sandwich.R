# The effects' sandwich of the latent fit's predictions: with type
# "sandwich" each kriged effect's covariance gains A' (J - W) A,
# A = P^-1 K^-1 k*, J the years' scores' cross-products at the mode; here
# against the same formula written densely (P = W + K^-1 formed outright,
# A = P^-1 z with z the kriging weights), under the dense prior and the
# nearest-neighbour one at k = n - 1 (where its precision is K^-1 to
# rounding, and a new location is kriged from its n - 1 nearest sites),
# and returnLevel's `type`.
kb <- asNamespace("kestrelbanner")

set.seed(17)
n <- 12L
nBlocks <- 20L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
R <- exp(-as.matrix(stats::dist(coords)) / 0.4)
loc <- 10 + drop(crossprod(chol(R), stats::rnorm(n)))
logscale <- log(2) + 0.2 * drop(crossprod(chol(R), stats::rnorm(n)))
maxima <- sapply(seq_len(n), function(i)
    loc[i] + exp(logscale[i]) * expm1(-0.1 * log(-log(stats::runif(nBlocks)))) / 0.1)
maxima[3L, 5L] <- NA
newXY <- cbind(x = c(0.5, 0.1, 0.9), y = c(0.5, 0.8, 0.2))

# The addition written densely: W from the sites' Hessians at the mode,
# J from each maximum's score, both over the latent columns (loc, log scale).
denseAddition <- function(fit) {
    theta <- coef(fit)
    z <- cbind(fit$trend[, 1L] + fit$ranef$loc, fit$trend[, 2L] + fit$ranef$logscale,
               fit$trend[, 3L])
    site <- .Call(kb$X_gevSiteDerivatives$address, maxima, z[, 1L], z[, 2L], z[, 3L])
    W <- matrix(0, 2L * n, 2L * n)
    W[cbind(1:n, 1:n)] <- -site$hessian[, 1L]
    W[cbind(n + 1:n, n + 1:n)] <- -site$hessian[, 4L]
    W[cbind(1:n, n + 1:n)] <- W[cbind(n + 1:n, 1:n)] <- -site$hessian[, 2L]
    scores <- matrix(0, nBlocks, 2L * n)
    for (t in seq_len(nBlocks)) {
        year <- .Call(kb$X_gevSiteDerivatives$address, maxima[t, , drop = FALSE],
                      z[, 1L], z[, 2L], z[, 3L])
        scores[t, ] <- c(year$gradient[, 1L], year$gradient[, 2L])
    }
    J <- crossprod(scores)
    D <- as.matrix(stats::dist(coords))
    cross <- sqrt(outer(rowSums(coords^2), rowSums(newXY^2), `+`) - 2 * tcrossprod(coords, newXY))
    K <- list(theta[["loc.sill"]] * exp(-D / theta[["loc.range"]]),
              theta[["logscale.sill"]] * exp(-D / theta[["logscale.range"]]))
    kStar <- list(theta[["loc.sill"]] * exp(-cross / theta[["loc.range"]]),
                  theta[["logscale.sill"]] * exp(-cross / theta[["logscale.range"]]))
    Kinv <- matrix(0, 2L * n, 2L * n)
    Kinv[1:n, 1:n] <- solve(K[[1L]])
    Kinv[n + 1:n, n + 1:n] <- solve(K[[2L]])
    Pinv <- solve(W + Kinv)
    # The kriging weights z: K^-1 k* on every site (dense prior), or the
    # regression on a location's k nearest sites (nearest-neighbour prior).
    k <- if (fit$neighbours == 0L) n else fit$neighbours
    A <- lapply(1:2, function(j) {
        z <- matrix(0, 2L * n, nrow(newXY))
        for (i in seq_len(nrow(newXY))) {
            near <- order(cross[, i])[seq_len(k)]
            z[(j - 1L) * n + near, i] <- solve(K[[j]][near, near], kStar[[j]][near, i])
        }
        Pinv %*% z
    })
    added <- function(j, l) colSums(A[[j]] * ((J - W) %*% A[[l]]))
    cbind(added(1, 1), added(1, 2), added(2, 2))
}

# The predictive covariance of (mu, log sigma) by type, with the Hessian's
# V in both and without the coefficients' cross term (test_latent_predict.R
# has it), so that the difference is the effects' sandwich alone.
effectsAddition <- function(fit) {
    hessian <- kb$latentPosterior(fit, coefficients = TRUE, type = "hessian")
    sandwich <- kb$latentPosterior(fit, coefficients = TRUE, type = "sandwich")
    sandwich$V <- hessian$V
    sandwich["cross"] <- list(NULL)
    site <- lapply(fit$design$site, function(X) X[rep(1L, nrow(newXY)), , drop = FALSE])
    difference <- kb$latentPredictive(sandwich, site, newXY)$covariance -
        kb$latentPredictive(hessian, site, newXY)$covariance
    difference[, c(1L, 2L, 4L)]
}

for (neighbours in c(0L, n - 1L)) {
    fit <- suppressWarnings(gevLatentFit(maxima, coords,
                                         control = list(neighbours = neighbours)))
    expected <- denseAddition(fit)
    expect_equal(effectsAddition(fit), expected, tolerance = 1e-6,
                 info = sprintf("neighbours %d", neighbours))
    # Not a vanishing check: the years' scores move the variances.
    expect_true(max(abs(expected[, 1L])) > 1e-4)
}

# returnLevel's type: the Hessian's se rest on the model's covariances
# alone; the sandwich's differ; a bad type is named.
fit <- suppressWarnings(gevLatentFit(maxima, coords))
bySandwich <- returnLevel(fit, 50, newdata = newXY)
byHessian <- returnLevel(fit, 50, newdata = newXY, type = "hessian")
expect_identical(bySandwich$level, byHessian$level)
expect_true(all(bySandwich$se != byHessian$se))
plain <- kb$latentPosterior(fit, coefficients = TRUE, type = "hessian")
site <- lapply(fit$design$site, function(X) X[rep(1L, nrow(newXY)), , drop = FALSE])
expect_equal(byHessian$se,
             kb$latentReturnLevels(kb$latentPredictive(plain, site, newXY), 50, TRUE, 0)[, 2L,
                                                                                       drop = FALSE],
             check.attributes = FALSE)
expect_error(returnLevel(fit, 50, newdata = newXY, type = "robust"),
             pattern = "'type' must be \"sandwich\" or \"hessian\"", fixed = TRUE)
