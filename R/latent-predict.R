# The latent-process GEV fit at new locations: its GEV parameters and
# latent effects (predict), return levels (returnLevel) and draws from the
# approximate posterior predictive (simulate), at the fitted sites or at
# locations of every kind the package takes (R/io-locations.R).
#
# Approximate posterior: the trend coefficients beta ~ N(beta-hat, V), V the
# trend block of vcov(fit) (the sills and ranges are held at their
# estimates), and given beta the sites' effects u ~ N(u-hat(beta), P^-1),
# P = W + K^-1 (dense prior) or W + Q (nearest-neighbour prior). At a new
# location, process k's effect is kriged from the sites':
#   dense:  E[u*] = k*' K^-1 u-hat = k*' a,
#           Cov(u*_k, u*_l) = delta_kl k** - k*_k' S B^-1 S k*_l
#                           = delta_kl k** - v_k' v_l,  v = R^-T S k*,
#           B = R'R = I + S K S, S = W^1/2 (latent-laplace.R);
#   nearest-neighbour: u* | u_N ~ N(b' u_N, d) on its k nearest sites N
#           (b = R_NN^-1 R_N*, d = R** - R*N b, at sill 1 times the sill),
#           E[u*] = b' u-hat_N, Cov(u*_k, u*_l) = delta_kl d_k + z_k' P^-1 z_l,
#           z = b put at N's places, P^-1 z through P's sparse factor.
# The mode moves with beta: differentiating grad l(u-hat) = K^-1 u-hat,
#   d u-hat / d beta = P^-1 C,  C = d grad_u l / d beta,
# which is -P^-1 W X for a latent parameter's own coefficients, and takes
# the cross-derivatives of the sites' log-likelihoods for the others'. So
# the parameters z* = (mu, log sigma, xi) at a location have gradient
#   G = X* + d E[u*] / d beta
# in beta, and covariance G V G' + Cov(u*) (the delta method), on which the
# return level's standard error and the draws rest.
#
# The sandwich for the effects. The mode's error about the true effects is
# e = P^-1 (s - K^-1 u) to first order, s the score of the maxima in u at
# the truth, so Var(e) = P^-1 (J + K^-1) P^-1 with J = Var(s): W where the
# maxima of a year are independent across sites given the processes
# (Var(e) = P^-1, the model's), more where they are dependent, which is
# what the sandwich of vcov is for. With type "sandwich" J is taken as
# sum_t s_t s_t' over the years' scores at the mode (years as replicates,
# as the coefficients' sandwich takes them), and each effect's covariance
# gains A' (J - W) A, A = P^-1 K^-1 k* (dense prior; P^-1 z for the
# nearest-neighbour one): for A's columns this is sum_t (s_t' A)^2, each
# location's variance estimated from the years, less the model's A' W A.
# The coefficients' error H^-1 sum_t D' g_t (D = dz / dtheta through the
# mode, latent-sandwich.R) and the mode's error share the years' scores:
# their covariance is H^-1 (sum_t s_t g_t,u' - C) P^-1, C = sum_i D_i' W3_i
# restricted to the latent columns the model's value of the sum (0 under
# the model, as the coefficients' sandwich replaces D' W3 D by J), and a
# location's parameters k and l gain G_k X A_l + G_l X A_k, X the trend
# rows of H^-1 (sum_t s_t g_t,u' - C).

predict.gevLatentFit <- function(object, newdata = NULL, targetData = NULL,
                                 type = c("parameters", "effects"),
                                 se.fit = FALSE, filename = "",
                                 overwrite = FALSE, ...) {
    noExtraArguments("predict", ...)
    type <- match.arg(type)
    se.fit <- flag(se.fit, "se.fit")
    at <- gevLocations(object, newdata, targetData, NULL, filename, overwrite)
    post <- latentPosterior(object, coefficients = se.fit && type == "parameters")
    if (type == "effects") {
        parts <- object$latent
        layers <- as.vector(rbind(parts, paste0(parts, ".sd")))
        return(gevValuesAt(at, layers, copies = latentBlockCopies, function(site, xy) {
            z <- latentPredictive(post, site, xy)
            out <- cbind(z$effects, z$effectsSd)[, order(rep(seq_along(parts), 2L)),
                                                  drop = FALSE]
            colnames(out) <- layers
            out
        }))
    }
    layers <- c(gevParts, if (se.fit) paste0("se.", gevParts))
    values <- gevValuesAt(at, layers, copies = latentBlockCopies, function(site, xy) {
        z <- latentPredictive(post, site, xy)
        p <- cbind(loc = z$mean[, 1L], scale = exp(z$mean[, 2L]), shape = z$mean[, 3L])
        if (!se.fit) return(p)
        # The scale's through its log: d sigma = sigma d log sigma.
        se <- sqrt(pmax(z$covariance[, c(1L, 4L, 6L), drop = FALSE], 0))
        se[, 2L] <- p[, "scale"] * se[, 2L]
        colnames(se) <- paste0("se.", gevParts)
        cbind(p, se)
    })
    if (!se.fit || !at$kind %in% c("sites", "matrix")) return(values)
    se <- values[, -(1:3), drop = FALSE]
    colnames(se) <- gevParts
    list(fit = values[, gevParts, drop = FALSE], se.fit = se)
}

returnLevel.gevLatentFit <- function(fit, period, newdata = NULL, targetData = NULL,
                                     se = TRUE, nsim = 0, type = c("sandwich", "hessian"),
                                     filename = "", overwrite = FALSE, ...) {
    noExtraArguments("returnLevel", ...)
    se <- flag(se, "se")
    period <- returnPeriods(period)
    nsim <- latentDrawCount(nsim, zero = TRUE)
    if (!is.character(type) || !length(type) || !type[[1L]] %in% c("sandwich", "hessian"))
        kbStop("'type' must be \"sandwich\" or \"hessian\"")
    type <- type[[1L]]
    at <- gevLocations(fit, newdata, targetData, NULL, filename, overwrite)
    post <- latentPosterior(fit, coefficients = se || nsim > 0L, type = type)
    labels <- periodLabels(period)
    parts <- c("level", if (se) "se", if (nsim) c("lower", "upper"))
    prefixes <- c(level = "rl", se = "se", lower = "lower", upper = "upper")[parts]
    layers <- as.vector(t(outer(prefixes, labels, paste0)))
    values <- gevValuesAt(at, layers, copies = latentBlockCopies, function(site, xy)
        latentReturnLevels(latentPredictive(post, site, xy), period, se, nsim))
    if (!at$kind %in% c("sites", "matrix")) return(values)
    columns <- split(seq_along(layers), rep(parts, each = length(period)))
    out <- lapply(stats::setNames(columns[parts], parts), function(k) {
        out <- values[, k, drop = FALSE]
        colnames(out) <- labels
        out
    })
    if (length(parts) == 1L) out$level else out
}

# Draws of the GEV parameters at the locations, jointly over them, from the
# approximate posterior predictive; with blocks > 0 also `blocks` maxima
# per location and draw, independent given the draw's parameters.
simulate.gevLatentFit <- function(object, nsim = 1, seed = NULL, newdata = NULL,
                                  targetData = NULL, blocks = 0, ...) {
    noExtraArguments("simulate", ...)
    nsim <- latentDrawCount(nsim, zero = FALSE)
    blocks <- latentDrawCount(blocks, zero = TRUE, name = "blocks")
    at <- gevLocations(object, newdata, targetData, NULL, raster = FALSE)
    site <- if (at$kind == "sites") object$design$site else at$site
    xy <- if (at$kind == "sites") latentPlainCoords(object$design$coords) else
        latentPlainCoords(at$coords)
    if (nrow(xy) > latentJointLocations)
        kbStop("'newdata' has ", nrow(xy), " locations; simulate draws them ",
               "jointly, at up to ", latentJointLocations, " at a time")
    # As simulate.lm: a seed sets the stream for this call alone.
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE))
        stats::runif(1)
    if (is.null(seed)) {
        state <- get(".Random.seed", envir = globalenv())
    } else {
        saved <- get(".Random.seed", envir = globalenv())
        on.exit(assign(".Random.seed", saved, envir = globalenv()))
        set.seed(seed)
        state <- structure(seed, kind = as.list(RNGkind()))
    }
    post <- latentPosterior(object, coefficients = TRUE)
    parameters <- latentJointDraws(post, site, xy, nsim)
    result <- if (blocks == 0L) parameters else {
        m <- nrow(xy)
        frechet <- 1 / stats::rexp(blocks * m * nsim)
        maxima <- gevFromFrechet(frechet,
                                 rep(parameters[, "loc", ], each = blocks),
                                 rep(parameters[, "scale", ], each = blocks),
                                 rep(parameters[, "shape", ], each = blocks))
        list(parameters = parameters, maxima = array(maxima, c(blocks, m, nsim)))
    }
    attr(result, "seed") <- state
    result
}

# ---- Arguments --------------------------------------------------------------

# A count of draws: a single whole number >= 0 (zero = TRUE) or >= 1.
latentDrawCount <- function(x, zero, name = "nsim") {
    least <- if (zero) 0 else 1
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < least ||
        x != round(x))
        kbStop("'", name, "' must be a single whole number >= ", least)
    as.integer(x)
}

# Locations that simulate draws jointly: their covariance is a dense matrix
# of (latent processes x locations)^2 entries, factored once.
latentJointLocations <- 2000L

latentPlainCoords <- function(coords) matrix(as.double(coords), nrow(coords))

# ---- The posterior ----------------------------------------------------------

# What every prediction needs of a fit, from its mode re-solved at the
# estimates: per latent process its correlation model at its range and its
# sill; the vector the kriging weights apply to (a = K^-1 u-hat for the
# dense prior, u-hat for the sparse one) and its derivative in the trend
# coefficients (`sensitivity`); with coefficients = TRUE, V, the trend
# coefficients' covariance (0 for those held by `fixed`) of vcov's `type`,
# and for type "sandwich" the years' scores in the effects with W's site
# blocks (latentYearScores), for the effects' sandwich.
latentPosterior <- function(fit, coefficients = FALSE, type = "sandwich") {
    latent <- match(fit$latent, latentParts)
    theta <- fit$coefficients
    problem <- latentProblem(fit$maxima, fit$design, latent, fit$correlation,
                             names(theta), fit$neighbours)
    final <- latentMarginal(problem, theta)
    if (is.null(final$mode))
        kbStop("the mode of the random effects cannot be re-solved at the ",
               "estimates: ", latentFailures[[final$reason]])
    processes <- lapply(fit$latent, function(part) {
        model <- fit$correlation
        model$range <- theta[[paste0(part, ".range")]]
        list(model = model, sill = theta[[paste0(part, ".sill")]])
    })
    dense <- fit$neighbours == 0L
    gradient <- latentModeGradient(fit, final$model, final$mode, latent)
    sensitivity <- if (dense) latentDenseSensitivity(final$model, final$mode, gradient)
        else as.matrix(Matrix::solve(final$mode$factor, gradient, system = "A"))
    nTrend <- length(fit$design$names)
    V <- NULL
    if (coefficients) {
        V <- matrix(0, nTrend, nTrend)
        trend <- intersect(fit$free, names(theta)[seq_len(nTrend)])
        at <- match(trend, names(theta))
        V[at, at] <- vcov(fit, type = type)[trend, trend, drop = FALSE]
    }
    years <- if (coefficients && type == "sandwich")
        latentYearScores(final$model, final$mode$u)
    cross <- if (!is.null(years)) latentCoefficientCross(fit, years, nTrend)
    list(fit = fit, latent = latent, processes = processes, dense = dense,
         covariances = final$model$covariances, years = years, cross = cross,
         coords = latentPlainCoords(fit$design$coords),
         structure = problem$structure,
         weighted = if (dense) final$mode$a else final$mode$u,
         sensitivity = sensitivity, mode = final$mode, beta = theta[seq_len(nTrend)],
         V = V)
}

# Each year's score in the effects at the mode u (blocks x q n, process by
# process as u), and W's site blocks there (a q x q list of n-vectors).
latentYearScores <- function(model, u) {
    z <- model$trend
    z[, model$latent] <- z[, model$latent] + u
    maxima <- model$maxima
    nBlocks <- nrow(maxima)
    # Each maximum on its own: a 1 x (blocks sites) matrix, the year fastest.
    each <- .Call(X_gevSiteDerivatives$address, matrix(maxima, 1L),
                  rep(z[, 1L], each = nBlocks), rep(z[, 2L], each = nBlocks),
                  rep(z[, 3L], each = nBlocks))
    scores <- do.call(cbind, lapply(model$latent, function(k)
        matrix(each$gradient[, k], nBlocks)))
    hessian <- latentSiteDerivatives(model, u)$hessian
    list(scores = scores, gradient = each$gradient, hessian = hessian,
         w = latentBlocksW(latentHessianBlocks(hessian, model$latent), clip = FALSE))
}

# X = the trend rows of H^-1 (sum_t s_t g_t,u' - C) (trend coefficients x
# q n, 0 for those held by `fixed`), from the years' scores and the fit's
# D; NULL where the fit has no D.
latentCoefficientCross <- function(fit, years, nTrend) {
    D <- fit$sandwich$D
    if (is.null(D)) return(NULL)
    nBlocks <- nrow(fit$maxima)
    s <- Reduce(`+`, lapply(1:3, function(k) matrix(years$gradient[, k], nBlocks) %*% D[[k]]))
    upper <- matrix(c(1L, 2L, 3L, 2L, 4L, 5L, 3L, 5L, 6L), 3L)
    latent <- match(fit$latent, latentParts)
    expected <- do.call(cbind, lapply(latent, function(j)
        t(Reduce(`+`, lapply(1:3, function(k) -years$hessian[, upper[k, j]] * D[[k]])))))
    names <- names(fit$coefficients)
    trend <- intersect(fit$free, names[seq_len(nTrend)])
    X <- matrix(0, nTrend, ncol(expected))
    X[match(trend, names), ] <- latentInformationInverse(fit)[trend, fit$free, drop = FALSE] %*%
        (crossprod(s, years$scores) - expected)
    X
}

# The effects' sandwich pieces for the columns of A (q n x m): the years'
# scores times A, and W A; process j's and l's covariance at the locations
# then gains colSums of scored_j scored_l less A_j W A_l.
latentEffectSandwich <- function(post, A)
    list(A = A, scored = post$years$scores %*% A,
         WA = latentRootTimesMatrix(post$years$w, A))

# The sandwich's addition to the covariance of processes j and l, at each
# location (joint = FALSE) or between every two (joint = TRUE).
latentSandwichCovariance <- function(kj, kl, joint = FALSE) {
    if (is.null(kj$sandwich)) return(0)
    product <- if (joint) crossprod else function(x, y) colSums(x * y)
    product(kj$sandwich$scored, kl$sandwich$scored) - product(kj$sandwich$A, kl$sandwich$WA)
}

# C = d grad_u l / d beta (q n x trend coefficients): at site i, process
# j's row and coefficient c of part k hold d2 l_i / d z_j d z_k X_k[i, c].
latentModeGradient <- function(fit, model, mode, latent) {
    design <- fit$design
    n <- fit$nSites
    hessian <- latentSiteDerivatives(model, mode$u)$hessian
    upper <- matrix(c(1L, 2L, 3L, 2L, 4L, 5L, 3L, 5L, 6L), 3L)
    C <- matrix(0, length(latent) * n, length(design$names))
    for (j in seq_along(latent)) for (k in 1:3) {
        columns <- design$index[[gevParts[[k]]]]
        if (length(columns))
            C[(j - 1L) * n + seq_len(n), columns] <-
                hessian[, upper[latent[[j]], k]] * design$site[[k]]
    }
    C
}

# d a / d beta = K^-1 P^-1 C = (I - S B^-1 S K) C for the dense prior, or
# = R^-1 B~^-1 R C where the mode has no S (latent-laplace.R).
latentDenseSensitivity <- function(model, mode, C) {
    if (is.null(mode$root))
        return(backsolve(mode$prior, latentSolveB(mode$factor, mode$prior %*% C)))
    KC <- vapply(seq_len(ncol(C)), function(c)
        latentPriorTimes(model$covariances, C[, c]), double(nrow(C)))
    SKC <- latentRootTimesMatrix(mode$root, matrix(KC, nrow(C)))
    C - latentRootTimesMatrix(mode$root, latentSolveB(mode$factor, SKC))
}

# S X for the columns of X (q n rows).
latentRootTimesMatrix <- function(root, X) {
    q <- length(root)
    n <- nrow(X) / q
    block <- function(k) (k - 1L) * n + seq_len(n)
    out <- X
    for (k in seq_len(q))
        out[block(k), ] <- Reduce(`+`, lapply(seq_len(q), function(l)
            root[[k]][[l]] * X[block(l), , drop = FALSE]))
    out
}

# ---- Kriging the effects ----------------------------------------------------

# Locations kriged in one pass: bounds the n x m cross-covariances and the
# q n x q m solves whatever the size of a raster's blocks.
latentLocationsPerChunk <- 1024L

# Process by process at the locations xy (m x d): the kriged mean, its
# derivative in beta (m x trend coefficients), the effect's own variance
# part (k** for the dense prior, d for the sparse one, an m-vector) and h,
# the q n x m matrix whose cross-products with the other processes' give
# the posterior part of the covariance (minus v'v, or plus z' P^-1 z);
# where the dense mode has no S, h is w = R'^-1 k* (minus w'w) and `plus`
# is T'^-1 w (B~ = T'T), whose cross-products add w' B~^-1 w.
latentKrige <- function(post, xy) {
    if (post$dense) return(latentKrigeDense(post, xy))
    latentKrigeNeighbours(post, xy)
}

latentKrigeDense <- function(post, xy) {
    n <- nrow(post$coords)
    q <- length(post$processes)
    mode <- post$mode
    lapply(seq_len(q), function(j) {
        rows <- (j - 1L) * n + seq_len(n)
        process <- post$processes[[j]]
        kx <- process$sill * crossCovariance(process$model, post$coords, xy)
        out <- list(mean = drop(crossprod(kx, post$weighted[rows])),
                    slope = crossprod(kx, post$sensitivity[rows, , drop = FALSE]),
                    own = rep(process$sill, nrow(xy)))
        if (is.null(mode$root)) {
            w <- matrix(0, q * n, nrow(xy))
            w[rows, ] <- backsolve(mode$prior[rows, rows, drop = FALSE], kx,
                                   transpose = TRUE)
            out$h <- w
            out$plus <- backsolve(mode$factor, w, transpose = TRUE)
            # P^-1 K^-1 k* = R' B~^-1 R'^-1 k*.
            if (!is.null(post$years))
                out$sandwich <- latentEffectSandwich(
                    post, crossprod(mode$prior, backsolve(mode$factor, out$plus)))
            return(out)
        }
        Skx <- do.call(rbind, lapply(seq_len(q), function(l) mode$root[[l]][[j]] * kx))
        out$h <- backsolve(mode$factor, Skx, transpose = TRUE)
        if (!is.null(post$years)) {
            # P^-1 K^-1 k* = (I - K S B^-1 S) k*.
            SBSkx <- latentRootTimesMatrix(mode$root, backsolve(mode$factor, out$h))
            A <- -do.call(rbind, lapply(seq_len(q), function(l)
                post$covariances[[l]] %*% SBSkx[(l - 1L) * n + seq_len(n), , drop = FALSE]))
            A[rows, ] <- A[rows, ] + kx
            out$sandwich <- latentEffectSandwich(post, A)
        }
        out
    })
}

# The nearest-neighbour prior's conditionals at new locations: each on its
# k nearest sites, as the prior conditions a site on its k nearest earlier
# ones (latent-vecchia.R).
latentKrigeNeighbours <- function(post, xy) {
    n <- nrow(post$coords)
    m <- nrow(xy)
    k <- post$fit$neighbours
    squared <- outer(rowSums(post$coords^2), rowSums(xy^2), `+`) -
        2 * tcrossprod(post$coords, xy)
    nearest <- apply(squared, 2L, function(d) order(d)[seq_len(k)])
    nearest <- matrix(nearest, k)
    origin <- double(ncol(xy))
    # For location i, the points target, neighbour 1, ..., neighbour k.
    points <- function(i) rbind(xy[i, ], post$coords[nearest[, i], , drop = FALSE])
    size <- k + 1L
    first <- rep(seq_len(size), size)
    second <- rep(seq_len(size), each = size)
    differences <- do.call(rbind, lapply(seq_len(m), function(i) {
        p <- points(i)
        p[first, , drop = FALSE] - p[second, , drop = FALSE]
    }))
    q <- length(post$processes)
    lapply(seq_len(q), function(j) {
        process <- post$processes[[j]]
        R <- array(siteToTargets(process$model, origin, differences),
                   c(size, size, m))
        b <- matrix(0, k, m)
        own <- double(m)
        for (i in seq_len(m)) {
            factor <- chol(R[-1L, -1L, i])
            half <- backsolve(factor, R[-1L, 1L, i], transpose = TRUE)
            b[, i] <- backsolve(factor, half)
            own[[i]] <- max(R[1L, 1L, i] - sum(half^2), 0)
        }
        rows <- (j - 1L) * n + nearest
        z <- Matrix::sparseMatrix(i = as.vector(rows), j = rep(seq_len(m), each = k),
                                  x = as.vector(b), dims = c(q * n, m))
        factor <- post$mode$factor
        h <- Matrix::solve(factor, Matrix::solve(factor, z, system = "P"),
                           system = "L")
        out <- list(mean = colSums(b * matrix(post$weighted[rows], k)),
                    slope = as.matrix(Matrix::crossprod(z, post$sensitivity)),
                    own = process$sill * own, h = as.matrix(h))
        if (!is.null(post$years))
            out$sandwich <- latentEffectSandwich(post, as.matrix(
                Matrix::solve(factor, Matrix::solve(factor, h, system = "Lt"),
                              system = "Pt")))
        out
    })
}

# The approximate predictive of (mu, log sigma, xi) at the rows of the site
# designs `site` (at the coordinates xy): mean (m x 3), covariance (m x 6:
# the upper triangle 11, 12, 13, 22, 23, 33; with the trend coefficients'
# part where post has V), and the latent effects with their posterior
# standard deviations given beta-hat (as ranef).
latentPredictive <- function(post, site, xy) {
    xy <- latentPlainCoords(xy)
    chunks <- split(seq_len(nrow(xy)),
                    ceiling(seq_len(nrow(xy)) / latentLocationsPerChunk))
    pieces <- lapply(chunks, function(rows)
        latentPredictiveChunk(post, lapply(site, function(X) X[rows, , drop = FALSE]),
                              xy[rows, , drop = FALSE]))
    bound <- function(name) do.call(rbind, lapply(pieces, `[[`, name))
    list(mean = bound("mean"), covariance = bound("covariance"),
         effects = bound("effects"), effectsSd = bound("effectsSd"))
}

latentPredictiveChunk <- function(post, site, xy) {
    fit <- post$fit
    index <- fit$design$index
    m <- nrow(xy)
    kriged <- latentKrige(post, xy)
    q <- length(kriged)
    sign <- if (post$dense) -1 else 1
    effectCov <- function(j, l) {
        out <- (if (j == l) kriged[[j]]$own else 0) +
            sign * colSums(kriged[[j]]$h * kriged[[l]]$h)
        if (!is.null(kriged[[j]]$plus))
            out <- out + colSums(kriged[[j]]$plus * kriged[[l]]$plus)
        out + latentSandwichCovariance(kriged[[j]], kriged[[l]])
    }
    mean <- matrix(0, m, 3L)
    G <- lapply(1:3, function(k) {
        g <- matrix(0, m, length(post$beta))
        g[, index[[k]]] <- site[[k]]
        g
    })
    for (k in 1:3) mean[, k] <- drop(G[[k]] %*% post$beta)
    for (j in seq_len(q)) {
        k <- post$latent[[j]]
        mean[, k] <- mean[, k] + kriged[[j]]$mean
        G[[k]] <- G[[k]] + kriged[[j]]$slope
    }
    # X A for each process (m x trend coefficients): the covariance of the
    # coefficients' error with the process's kriged error.
    crossed <- if (!is.null(post$cross))
        lapply(kriged, function(k) t(post$cross %*% k$sandwich$A))
    pairs <- rbind(c(1L, 1L, 1L, 2L, 2L, 3L), c(1L, 2L, 3L, 2L, 3L, 3L))
    covariance <- matrix(0, m, 6L)
    for (p in seq_len(6L)) {
        k <- pairs[1L, p]
        l <- pairs[2L, p]
        if (!is.null(post$V)) covariance[, p] <- rowSums((G[[k]] %*% post$V) * G[[l]])
        j <- match(k, post$latent)
        i <- match(l, post$latent)
        if (!is.na(j) && !is.na(i)) covariance[, p] <- covariance[, p] + effectCov(j, i)
        if (!is.null(crossed)) {
            if (!is.na(i)) covariance[, p] <- covariance[, p] + rowSums(G[[k]] * crossed[[i]])
            if (!is.na(j)) covariance[, p] <- covariance[, p] + rowSums(G[[l]] * crossed[[j]])
        }
    }
    effects <- vapply(kriged, `[[`, double(m), "mean")
    effectsSd <- vapply(seq_len(q), function(j) sqrt(pmax(effectCov(j, j), 0)), double(m))
    list(mean = mean, covariance = covariance,
         effects = matrix(effects, m), effectsSd = matrix(effectsSd, m))
}

# ---- Return levels ----------------------------------------------------------

# Levels at the predictive mean (columns by period), then with se the delta
# method's standard errors, then with nsim the 2.5% and 97.5% quantiles of
# the levels of nsim draws from each location's predictive (their standard
# deviation replacing the delta method's se).
latentReturnLevels <- function(z, period, se, nsim) {
    prob <- 1 - 1 / period
    mean <- z$mean
    scale <- exp(mean[, 2L])
    level <- gevQuantile(prob, mean[, 1L], scale, mean[, 3L])
    out <- list(level)
    sd <- NULL
    if (se && !nsim) {
        S <- z$covariance
        sd <- vapply(seq_along(prob), function(k) {
            d <- quantileDerivatives(-log(prob[[k]]), scale, mean[, 3L])
            d1 <- 1
            d2 <- scale * d$scale
            d3 <- d$shape
            variance <- d1 * d1 * S[, 1L] + 2 * d1 * d2 * S[, 2L] +
                2 * d1 * d3 * S[, 3L] + d2 * d2 * S[, 4L] + 2 * d2 * d3 * S[, 5L] +
                d3 * d3 * S[, 6L]
            sqrt(pmax(variance, 0))
        }, double(nrow(mean)))
    }
    if (nsim) {
        draws <- latentMarginalDraws(z, nsim)
        levels <- gevQuantile(prob, as.vector(draws$loc), exp(as.vector(draws$logscale)),
                              as.vector(draws$shape))
        m <- nrow(mean)
        spread <- lapply(seq_along(prob), function(k) {
            byLocation <- matrix(levels[, k], m)
            bounds <- apply(byLocation, 1L, stats::quantile, probs = c(0.025, 0.975),
                            names = FALSE)
            list(sd = apply(byLocation, 1L, stats::sd), lower = bounds[1L, ],
                 upper = bounds[2L, ])
        })
        piece <- function(name) vapply(spread, `[[`, double(m), name)
        if (se) sd <- piece("sd")
        out <- c(out, list(if (se) matrix(sd, m), matrix(piece("lower"), m),
                           matrix(piece("upper"), m)))
    } else if (se) out <- c(out, list(matrix(sd, nrow(mean))))
    do.call(cbind, out[!vapply(out, is.null, TRUE)])
}

# nsim draws (columns) at each location (rows) from N(mean, covariance),
# through each 3 x 3 covariance's Cholesky factor, a zero pivot's column
# left 0 (a parameter with no variance, such as a fixed shape).
latentMarginalDraws <- function(z, nsim) {
    S <- z$covariance
    m <- nrow(S)
    safeDivide <- function(a, b) ifelse(b > 0, a / pmax(b, .Machine$double.xmin), 0)
    l11 <- sqrt(pmax(S[, 1L], 0))
    l21 <- safeDivide(S[, 2L], l11)
    l31 <- safeDivide(S[, 3L], l11)
    l22 <- sqrt(pmax(S[, 4L] - l21^2, 0))
    l32 <- safeDivide(S[, 5L] - l31 * l21, l22)
    l33 <- sqrt(pmax(S[, 6L] - l31^2 - l32^2, 0))
    e1 <- matrix(stats::rnorm(m * nsim), m)
    e2 <- matrix(stats::rnorm(m * nsim), m)
    e3 <- matrix(stats::rnorm(m * nsim), m)
    list(loc = z$mean[, 1L] + l11 * e1,
         logscale = z$mean[, 2L] + l21 * e1 + l22 * e2,
         shape = z$mean[, 3L] + l31 * e1 + l32 * e2 + l33 * e3)
}

# ---- Joint draws ------------------------------------------------------------

# nsim draws of (loc, scale, shape) at the m locations jointly: beta from
# N(beta-hat, V), the effects given beta from their kriged Gaussian, whose
# mean moves with beta through the mode. An array m x 3 x nsim.
latentJointDraws <- function(post, site, xy, nsim) {
    m <- nrow(xy)
    index <- post$fit$design$index
    kriged <- latentKrige(post, xy)
    q <- length(kriged)
    covariance <- matrix(0, q * m, q * m)
    for (j in seq_len(q)) for (l in seq_len(q)) {
        block <- (if (post$dense) -1 else 1) * crossprod(kriged[[j]]$h, kriged[[l]]$h)
        if (!is.null(kriged[[j]]$plus))
            block <- block + crossprod(kriged[[j]]$plus, kriged[[l]]$plus)
        block <- block + latentSandwichCovariance(kriged[[j]], kriged[[l]], joint = TRUE)
        if (j == l) block <- block + latentOwnCovariance(post, j, xy, kriged[[j]]$own)
        covariance[(j - 1L) * m + seq_len(m), (l - 1L) * m + seq_len(m)] <- block
    }
    if (is.null(post$cross)) {
        noise <- latentGaussianDraws(covariance, nsim)
        beta <- latentGaussianDraws(post$V, nsim) + post$beta
    } else {
        # The coefficients and the effects' errors drawn jointly, with the
        # covariance X A between them.
        cross <- do.call(cbind, lapply(kriged, function(k) post$cross %*% k$sandwich$A))
        nTrend <- length(post$beta)
        draws <- latentGaussianDraws(rbind(cbind(post$V, cross), cbind(t(cross), covariance)),
                                     nsim)
        beta <- draws[seq_len(nTrend), , drop = FALSE] + post$beta
        noise <- draws[-seq_len(nTrend), , drop = FALSE]
    }
    out <- array(0, c(m, 3L, nsim), dimnames = list(NULL, gevParts, NULL))
    for (k in 1:3) {
        X <- site[[k]]
        out[, k, ] <- X %*% beta[index[[k]], , drop = FALSE]
        j <- match(k, post$latent)
        if (!is.na(j))
            out[, k, ] <- out[, k, ] + kriged[[j]]$mean +
                kriged[[j]]$slope %*% (beta - post$beta) +
                noise[(j - 1L) * m + seq_len(m), , drop = FALSE]
    }
    out[, 2L, ] <- exp(out[, 2L, ])
    out
}

# The part of process j's joint covariance at the locations that is its own:
# the prior covariance among them (dense prior), or the conditional
# variances of their independent conditionals (nearest-neighbour prior).
latentOwnCovariance <- function(post, j, xy, own) {
    if (!post$dense) return(diag(own, length(own)))
    process <- post$processes[[j]]
    upper <- process$sill * siteCovariance(process$model, xy)
    upper + t(upper) - diag(diag(upper), nrow(upper))
}

# nsim draws (columns) from N(0, covariance): through its Cholesky factor,
# or, where it is singular (a coefficient held fixed, two locations at one
# place), its eigenvectors with the negative eigenvalues of rounding set to 0.
latentGaussianDraws <- function(covariance, nsim) {
    d <- nrow(covariance)
    e <- matrix(stats::rnorm(d * nsim), d)
    factor <- tryCatch(chol(covariance), error = function(e) NULL)
    if (!is.null(factor)) return(crossprod(factor, e))
    decomposition <- eigen(covariance, symmetric = TRUE)
    decomposition$vectors %*% (sqrt(pmax(decomposition$values, 0)) * e)
}

# ---- The locations and the results in their kind of object -----------------


# Copies of a block's values that terra should leave room for: the input
# layers, the coordinates, the designs and their gradients, the output (the
# kriging works a chunk of latentLocationsPerChunk at a time).
latentBlockCopies <- 8L
