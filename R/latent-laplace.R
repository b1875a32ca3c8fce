# The Laplace approximation of the latent-process GEV model's marginal
# likelihood, with a dense prior.
#
# Site i has theta_i = (mu_i, eta_i = log sigma_i, xi_i) = the trends at i
# plus, for each latent parameter k, u_k(i); u = (u_k1, u_k2, ...) stacks
# the processes' values at the sites (process by process), with prior
# N(0, K), K = blockdiag(K_k1, K_k2, ...). With l(u) the sum over sites of
# their GEV log-likelihoods (gevSiteDerivatives, native) and
# f(u) = l(u) - u' K^-1 u / 2, the mode u-hat maximises f and
#   log p(y) ~ l(u-hat) - u-hat' K^-1 u-hat / 2 - log|B| / 2,
#   B = I + S K S,  S = W^1/2,  W = -d2 l / du du',
# W block-diagonal with one q x q block per site (q latent processes), S
# its blocks' symmetric square roots (Rasmussen and Williams 2006,
# algorithms 3.1 and 3.2). B's eigenvalues are >= 1, so its Cholesky factor
# exists wherever K is a covariance matrix, however close to singular.
#
# Newton on f keeps a = K^-1 u rather than u (u = K a), so that f needs no
# inverse of K: u' K^-1 u = a' u. A step:
#   b = W u + grad l,  a-new = b - S B^-1 S K b,  u-new = K a-new,
# with W's site blocks' eigenvalues clipped at 0 (away from the mode the
# GEV's Hessian need not be negative definite), then halving the step in a
# until f increases with every maximum inside its support. At the mode
# K^-1 u-hat = a = grad l(u-hat); the determinant takes the observed W.
#
# What the approximation needs at the mode is W + K^-1 positive definite,
# not each site's block of W: the prior may pull a site's log scale below
# what its maxima say, leaving its block indefinite while f is still
# concave there. Where every block is positive definite the determinant is
# B's; elsewhere it is that of B~ = I + R W R' (K = R'R, R upper
# triangular), symmetric, with |B~| = |B| = |K| |W + K^-1| and positive
# definite exactly when W + K^-1 is. Downstream, with B~ = T'T,
#   Sigma = (W + K^-1)^-1 = R' B~^-1 R,  M = R^-1 (I - B~^-1) R'^-1.

# What the Newton and the marginal need of a model: the maxima, each site's
# trend parameters (sites x 3: loc, logscale, shape), which of the three
# columns are latent (their positions in 1:3), and K's blocks (one n x n
# covariance matrix per latent column).
latentSiteFit <- function(maxima, trend, latent, covariances) {
    list(maxima = maxima, trend = trend, latent = latent,
         covariances = covariances, nSites = ncol(maxima))
}

latentParts <- c("loc", "logscale", "shape")

# Each site's log-likelihood with its gradient and Hessian in
# (loc, logscale, shape) at the trends plus u (a vector of length q n).
latentSiteDerivatives <- function(model, u) {
    theta <- model$trend
    theta[, model$latent] <- theta[, model$latent] + u
    .Call(X_gevSiteDerivatives$address, model$maxima, theta[, 1L],
          theta[, 2L], theta[, 3L])
}

# The q x q Hessian blocks of the latent columns as a list of q x q lists of
# n-vectors, from the native upper triangle (mu mu, mu eta, mu xi, eta eta,
# eta xi, xi xi).
latentHessianBlocks <- function(hessian, latent) {
    upper <- matrix(c(1L, 2L, 3L, 2L, 4L, 5L, 3L, 5L, 6L), 3L)
    lapply(latent, function(k) lapply(latent, function(l) hessian[, upper[k, l]]))
}

# The symmetric square root S of each site's block of W = -H, its blocks'
# eigenvalues clipped at 0 (clip = TRUE) or required positive (clip =
# FALSE: NULL where some site's is not). Blocks of 1 x 1 and 2 x 2 are
# taken in closed form, vectorised over sites.
latentRootW <- function(blocks, clip) {
    q <- length(blocks)
    if (q == 1L) {
        w <- -blocks[[1L]][[1L]]
        if (!clip && !all(w > 0)) return(NULL)
        return(list(list(sqrt(pmax(w, 0)))))
    }
    if (q == 2L) {
        a <- -blocks[[1L]][[1L]]
        b <- -blocks[[1L]][[2L]]
        d <- -blocks[[2L]][[2L]]
        half <- (a - d) / 2
        radius <- sqrt(half^2 + b^2)
        mid <- (a + d) / 2
        upperEig <- mid + radius
        lowerEig <- mid - radius
        if (!clip && !all(lowerEig > 0)) return(NULL)
        # The unit eigenvector (cos, sin) of the upper eigenvalue; at a
        # double eigenvalue (radius 0) any vector will do.
        angle <- 0.5 * atan2(b, half)
        cs <- cos(angle)
        sn <- sin(angle)
        r1 <- sqrt(pmax(upperEig, 0))
        r2 <- sqrt(pmax(lowerEig, 0))
        off <- (r1 - r2) * cs * sn
        return(list(list(r1 * cs^2 + r2 * sn^2, off),
                    list(off, r1 * sn^2 + r2 * cs^2)))
    }
    n <- length(blocks[[1L]][[1L]])
    roots <- array(0, c(q, q, n))
    for (i in seq_len(n)) {
        w <- -matrix(vapply(blocks, function(row)
            vapply(row, function(x) x[[i]], 0), double(q)), q)
        e <- eigen(w, symmetric = TRUE)
        if (!clip && !all(e$values > 0)) return(NULL)
        roots[, , i] <- e$vectors %*% (sqrt(pmax(e$values, 0)) * t(e$vectors))
    }
    lapply(seq_len(q), function(k) lapply(seq_len(q), function(l) roots[k, l, ]))
}

# S x for x of length q n.
latentRootTimes <- function(root, x) {
    q <- length(root)
    n <- length(x) / q
    parts <- split(x, rep(seq_len(q), each = n))
    unlist(lapply(seq_len(q), function(k)
        Reduce(`+`, lapply(seq_len(q), function(l) root[[k]][[l]] * parts[[l]]))),
        use.names = FALSE)
}

# K x, K block-diagonal.
latentPriorTimes <- function(covariances, x) {
    n <- nrow(covariances[[1L]])
    unlist(lapply(seq_along(covariances), function(k)
        covariances[[k]] %*% x[(k - 1L) * n + seq_len(n)]), use.names = FALSE)
}

# The upper Cholesky factor of B = I + S K S: block (k, l) of S K S is
# sum over j of diag(S_kj) K_j diag(S_jl). chol() reads B's upper triangle
# alone, so the blocks below the diagonal are left 0; B is bound from its
# blocks, as assigning them into a matrix copies each twice. NULL where the
# factor cannot be taken: B's eigenvalues are >= 1 only in exact
# arithmetic, and covariances of 1e300 (a sill at the edge of the search)
# or non-finite W leave it not positive definite to rounding.
latentFactorB <- function(root, covariances) {
    q <- length(covariances)
    n <- nrow(covariances[[1L]])
    zero <- matrix(0, n, n)
    block <- function(k, l) {
        out <- root[[k]][[1L]] * covariances[[1L]] * rep(root[[1L]][[l]], each = n)
        for (j in seq_len(q)[-1L])
            out <- out + root[[k]][[j]] * covariances[[j]] * rep(root[[j]][[l]], each = n)
        if (k == l) diag(out) <- diag(out) + 1
        out
    }
    B <- do.call(rbind, lapply(seq_len(q), function(k)
        do.call(cbind, lapply(seq_len(q), function(l) if (l < k) zero else block(k, l)))))
    if (!all(is.finite(B))) return(NULL)
    tryCatch(chol(B), error = function(e) NULL)
}

# B^-1 x from B's upper factor R (B = R'R).
latentSolveB <- function(factor, x)
    backsolve(factor, backsolve(factor, x, transpose = TRUE))

# The block-diagonal upper Cholesky factor R of K (K = R'R) as one matrix;
# NULL where some block is not numerically positive definite.
latentPriorFactor <- function(covariances) {
    blocks <- tryCatch(lapply(covariances, chol), error = function(e) NULL)
    if (is.null(blocks)) return(NULL)
    n <- nrow(covariances[[1L]])
    R <- matrix(0, length(blocks) * n, length(blocks) * n)
    for (k in seq_along(blocks)) {
        rows <- (k - 1L) * n + seq_len(n)
        R[rows, rows] <- blocks[[k]]
    }
    R
}

# The upper Cholesky factor of B~ = I + R W R', W the observed site blocks
# (minus the Hessian's); NULL where B~, so W + K^-1, is not positive
# definite.
latentFactorPriorB <- function(prior, blocks) {
    q <- length(blocks)
    n <- length(blocks[[1L]][[1L]])
    rows <- function(k) (k - 1L) * n + seq_len(n)
    # R W: column block l of it is sum over k of R's column block k scaled
    # by w_kl site by site.
    RW <- do.call(cbind, lapply(seq_len(q), function(l)
        Reduce(`+`, lapply(seq_len(q), function(k)
            prior[, rows(k), drop = FALSE] * rep(-blocks[[k]][[l]], each = nrow(prior))))))
    B <- tcrossprod(RW, prior)
    diag(B) <- diag(B) + 1
    tryCatch(chol((B + t(B)) / 2), error = function(e) NULL)
}

# Why the marginal could not be taken at a point, by latentMode's and
# latentLaplace's codes.
latentFailures <- c(
    support = "some maximum lies outside its support at every mode tried",
    newton = "the inner Newton for the mode of the random effects did not converge",
    hessian = paste("the negative Hessian W + K^-1 of the random effects'",
                    "log-density is not positive definite at their mode"),
    derivatives = paste("the sites' log-likelihood derivatives overflow at a",
                        "Newton step for the mode of the random effects"),
    factor = paste("B = I + W^1/2 K W^1/2 cannot be factored to rounding",
                   "(covariances too large for it)"),
    prior = paste("the prior covariance K of the random effects is not",
                  "positive definite to rounding, and W is indefinite at their mode"),
    parameters = "some parameter is not finite, or some sill or range is not positive",
    covariance = "the correlation model gives non-finite covariances there")

# The state of the Newton at a = K^-1 u: u, the sites' derivatives, f.
latentState <- function(model, a) {
    u <- latentPriorTimes(model$covariances, a)
    d <- latentSiteDerivatives(model, u)
    list(a = a, u = u, derivatives = d,
         f = sum(d$value) - sum(a * u) / 2)
}

latentGradient <- function(state, latent)
    as.vector(state$derivatives$gradient[, latent])

# The mode of the random effects from a start a (K^-1 times a start of u):
# list(state, converged, root, prior, factor), or list(converged = FALSE,
# reason) with reason a name of latentFailures. Converged when the mode's
# equation grad l = K^-1 u holds to `tolerance` relative to the gradient's
# size. At convergence root and factor are S and B's factor where every
# site's block of the observed W is positive definite; else root is NULL,
# prior is K's factor R and factor is B~'s (NULL where it does not exist).
# Every factorisation that fails to rounding is a failure with its reason,
# never an error: the outer search takes the point as one it cannot go to.
latentMode <- function(model, a, tolerance = 1e-10, maxit = 50L) {
    state <- latentState(model, a)
    if (!is.finite(state$f)) {
        state <- latentState(model, double(length(a)))
        if (!is.finite(state$f)) return(list(converged = FALSE, reason = "support"))
    }
    for (iteration in seq_len(maxit)) {
        gradient <- latentGradient(state, model$latent)
        # A finite f can still have derivatives that overflow (a scale of
        # 1e-300 at some site); W and the step have no meaning there.
        if (!all(is.finite(gradient)) || !all(is.finite(state$derivatives$hessian)))
            return(list(converged = FALSE, reason = "derivatives"))
        blocks <- latentHessianBlocks(state$derivatives$hessian, model$latent)
        observed <- latentRootW(blocks, clip = FALSE)
        if (max(abs(gradient - state$a)) <= tolerance * (1 + max(abs(gradient)))) {
            prior <- NULL
            if (is.null(observed)) {
                prior <- latentPriorFactor(model$covariances)
                if (is.null(prior)) return(list(converged = FALSE, reason = "prior"))
                factor <- latentFactorPriorB(prior, blocks)
            } else {
                factor <- latentFactorB(observed, model$covariances)
                if (is.null(factor)) return(list(converged = FALSE, reason = "factor"))
            }
            return(list(state = state, converged = TRUE, root = observed,
                        prior = prior, factor = factor, iterations = iteration - 1L))
        }
        root <- if (is.null(observed)) latentRootW(blocks, clip = TRUE) else observed
        factor <- latentFactorB(root, model$covariances)
        if (is.null(factor)) return(list(converged = FALSE, reason = "factor"))
        b <- latentRootTimes(root, latentRootTimes(root, state$u)) + gradient
        Kb <- latentPriorTimes(model$covariances, b)
        aNew <- b - latentRootTimes(root, latentSolveB(factor, latentRootTimes(root, Kb)))
        state <- latentLineSearch(model, state, aNew - state$a)
        if (is.null(state)) return(list(converged = FALSE, reason = "newton"))
    }
    list(state = state, converged = FALSE, reason = "newton")
}

# The first of the steps 1, 1/2, 1/4, ... in a that raises f (or leaves it
# where rounding cannot tell), keeping every maximum inside its support;
# NULL after 30 halvings.
latentLineSearch <- function(model, state, direction) {
    step <- 1
    for (halving in 0:30) {
        trial <- latentState(model, state$a + step * direction)
        if (is.finite(trial$f) &&
            trial$f >= state$f - 1e-12 * (1 + abs(state$f))) return(trial)
        step <- step / 2
    }
    NULL
}

# The Laplace log-marginal at the model's trends and covariances, started
# from a; list(value, mode) with value -Inf and mode NULL, and `reason` (a
# name of latentFailures), where the inner Newton fails or W + K^-1 is not
# positive definite at the mode.
latentLaplace <- function(model, a) {
    found <- latentMode(model, a)
    if (!found$converged) return(list(value = -Inf, mode = NULL, reason = found$reason))
    if (is.null(found$factor)) return(list(value = -Inf, mode = NULL, reason = "hessian"))
    logDetB <- 2 * sum(log(diag(found$factor)))
    list(value = found$state$f - logDetB / 2,
         mode = list(a = found$state$a, u = found$state$u, root = found$root,
                     prior = found$prior, factor = found$factor,
                     iterations = found$iterations,
                     derivatives = found$state$derivatives))
}

# M = K^-1 - K^-1 Sigma K^-1 at the mode (q n x q n) and Sigma's site
# blocks (a q x q list of n-vectors): through S and B where the mode
# has them, else through R and B~.
latentModeCovariances <- function(model, mode) {
    q <- length(model$covariances)
    n <- model$nSites
    rows <- function(k) (k - 1L) * n + seq_len(n)
    if (!is.null(mode$root)) {
        M <- latentRootTimesRows(mode$root, chol2inv(mode$factor))
        M <- latentRootTimesRows(mode$root, t(M))
        KM <- do.call(rbind, lapply(seq_len(q), function(k)
            model$covariances[[k]] %*% M[rows(k), , drop = FALSE]))
        # Sigma's site blocks: delta_kl K_k,ii - (K_k M_kl K_l)_ii.
        sigma <- lapply(seq_len(q), function(k) lapply(seq_len(q), function(l) {
            own <- if (k == l) diag(model$covariances[[k]]) else 0
            own - rowSums(KM[rows(k), rows(l), drop = FALSE] * model$covariances[[l]])
        }))
        return(list(M = M, sigma = sigma))
    }
    R <- mode$prior
    N <- nrow(R)
    Rinv <- backsolve(R, diag(N))
    inner <- diag(N) - chol2inv(mode$factor)
    # Sigma = R' B~^-1 R taken outright rather than as K - K M K, which
    # would cancel.
    V <- backsolve(mode$factor, R, transpose = TRUE)
    sigma <- lapply(seq_len(q), function(k) lapply(seq_len(q), function(l)
        colSums(V[, rows(k), drop = FALSE] * V[, rows(l), drop = FALSE])))
    list(M = Rinv %*% tcrossprod(inner, Rinv), sigma = sigma)
}

# ---- The marginal's gradient -----------------------------------------------
#
# With F = f(u-hat) - log|B| / 2 and u-hat the mode, the envelope theorem
# leaves f's explicit derivative, and
#   d log|B| = tr(S B^-1 S dK) + tr(Sigma dW),  Sigma = (W + K^-1)^-1,
# (from log|B| = log|K| + log|W + K^-1| and K^-1 - K^-1 Sigma K^-1 =
# S B^-1 S). W moves with each site's z = (mu, eta, xi), directly through
# the trends and through the mode: tr(Sigma dW) = sum_i c_i' dz_i, c_ik the
# contraction of site i's block of Sigma with dW_i / dz_k (the GEV's third
# derivatives). Differentiating the mode's equation grad l = K^-1 u gives
#   du-hat = Sigma H_ub dbeta (H_ub the cross Hessian of latent columns and
#   trends),  du-hat = (I - K M) dK a  (M = S B^-1 S, a = K^-1 u-hat),
# so that one vector r = (I - M K) c, v = K r = Sigma c carries the mode's
# share for every outer parameter at once:
#   dF / dbeta_p = X_p' (g_p - c_p / 2 - h_p / 2),  h_p(i) = sum_a v_ai H_i,ap,
#   dF / dtheta  = a' dK a / 2 - tr(M dK) / 2 - r' dK a / 2 (a covariance's).
# Where the mode has no S (some site's block of W indefinite), M and Sigma
# come through K's factor instead (latentModeCovariances); the formulas
# hold unchanged, as they need only W + K^-1 positive definite.

# Position of the third derivative (k, l, m) of the parts in the native
# entry's upper-triangle order.
latentThirdSlot <- function(k, l, m)
    match(paste(sort(c(k, l, m)), collapse = ""),
          c("111", "112", "113", "122", "123", "133", "222", "223", "233", "333"))

# S X for X with q n rows (each block of rows scaled by S's blocks).
latentRootTimesRows <- function(root, X) {
    q <- length(root)
    n <- nrow(X) / q
    rows <- function(k) (k - 1L) * n + seq_len(n)
    do.call(rbind, lapply(seq_len(q), function(k)
        Reduce(`+`, lapply(seq_len(q), function(l) root[[k]][[l]] * X[rows(l), , drop = FALSE]))))
}

# The gradient of the Laplace log-marginal at the mode `mode` of `model`:
# list(trend, covariance), trend a sites x 3 matrix s whose column p gives
# dF / dbeta_p = X_p' s_p for any design X_p of part p, covariance a list
# over the latent processes of dF / d log sill and dF / d log range, with
# rangeDerivatives[[j]] = d K_j / d log range_j.
latentLaplaceGradient <- function(model, mode, rangeDerivatives) {
    q <- length(model$covariances)
    n <- model$nSites
    latent <- model$latent
    rows <- function(k) (k - 1L) * n + seq_len(n)
    parts <- latentModeCovariances(model, mode)
    M <- parts$M
    contraction <- latentThirdContraction(model, mode$u, parts$sigma)
    cLatent <- as.vector(contraction[, latent])
    r <- cLatent - drop(M %*% latentPriorTimes(model$covariances, cLatent))
    v <- latentPriorTimes(model$covariances, r)
    trend <- latentTrendGradient(model, mode$derivatives, contraction, v)
    covariance <- lapply(seq_len(q), function(j) {
        a <- mode$a[rows(j)]
        at <- function(dK) {
            dKa <- drop(dK %*% a)
            sum(a * dKa) / 2 - sum(M[rows(j), rows(j)] * dK) / 2 - sum(r[rows(j)] * dKa) / 2
        }
        c(sill = at(model$covariances[[j]]), range = at(rangeDerivatives[[j]]))
    })
    list(trend = trend, covariance = covariance)
}

# c = the contraction of Sigma's site blocks (a q x q list of n-vectors)
# with the third derivatives of the sites' log-likelihoods at the mode u,
# a sites x 3 matrix: tr(Sigma dW) = sum_i c_i' dz_i.
latentThirdContraction <- function(model, u, sigma) {
    q <- length(sigma)
    latent <- model$latent
    z <- model$trend
    z[, latent] <- z[, latent] + u
    third <- .Call(X_gevSiteThirdDerivatives$address, model$maxima, z[, 1L],
                   z[, 2L], z[, 3L])
    sapply(1:3, function(p) -Reduce(`+`, unlist(lapply(seq_len(q), function(k)
        lapply(seq_len(q), function(l)
            sigma[[k]][[l]] * third[, latentThirdSlot(latent[[k]], latent[[l]], p)])),
        recursive = FALSE)))
}

# The trend part of the gradient (sites x 3, column p the s_p of
# dF / dbeta_p = X_p' s_p), from the sites' derivatives at the mode, the
# contraction c and v = Sigma c (the mode's share).
latentTrendGradient <- function(model, derivatives, contraction, v) {
    q <- length(model$latent)
    n <- model$nSites
    latent <- model$latent
    rows <- function(k) (k - 1L) * n + seq_len(n)
    upper <- matrix(c(1L, 2L, 3L, 2L, 4L, 5L, 3L, 5L, 6L), 3L)
    sapply(1:3, function(p) {
        h <- Reduce(`+`, lapply(seq_len(q), function(k)
            v[rows(k)] * derivatives$hessian[, upper[latent[[k]], p]]))
        derivatives$gradient[, p] - contraction[, p] / 2 - h / 2
    })
}

# The posterior standard deviations of u under the Gaussian approximation:
# the diagonal of (W + K^-1)^-1 = K - K S B^-1 S K, or = R' B~^-1 R where
# the mode has no S.
latentPosteriorSd <- function(model, mode) {
    if (is.null(mode$root))
        return(sqrt(colSums(backsolve(mode$factor, mode$prior, transpose = TRUE)^2)))
    q <- length(model$covariances)
    n <- model$nSites
    KS <- matrix(0, q * n, q * n)
    for (j in seq_len(q)) for (l in seq_len(q)) {
        rows <- (j - 1L) * n + seq_len(n)
        KS[rows, (l - 1L) * n + seq_len(n)] <-
            model$covariances[[j]] * rep(mode$root[[j]][[l]], each = n)
    }
    V <- backsolve(mode$factor, t(KS), transpose = TRUE)
    prior <- unlist(lapply(model$covariances, diag), use.names = FALSE)
    sqrt(pmax(prior - colSums(V^2), 0))
}
