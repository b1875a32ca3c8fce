# The nearest-neighbour (Vecchia 1988; Datta et al. 2016) prior of the
# latent processes, and the Laplace marginal under it in precision form.
#
# Sites in an order o(1), ..., o(n); each conditioned on its k nearest
# earlier sites N(i) (earlierNeighbours, native):
#   u_i | u_N(i) ~ N(b_i' u_N(i), d_i),  b_i = R_NN^-1 R_Ni,  d_i = R_ii - R_iN b_i,
# R the correlation at sill 1. Then Q = (I - B)' D^-1 (I - B) approximates
# R^-1 with O(n k) non-zeros, log|Q| = -sum log d_i, and a process of sill s
# has precision Q / s. With k = n - 1 it is R^-1 exactly (to rounding).
#
# The order is maximin (Guinness 2018): each next site is the one farthest
# from those already ordered. The first sites then cover the region at
# coarse spacing and the later ones fill it in, so the conditioning sets
# hold both distant and close sites and the long-range part of the
# covariance is kept; ordering by one coordinate conditions every site on
# neighbours on one side only, which at the same k loses much more.
#
# The mode and the marginal: with Q = blockdiag(Q_k1, Q_k2, ...) and
# f(u) = l(u) - u' Q u / 2, Newton steps u-new = (W + Q)^-1 (W u + grad l)
# (W's site blocks clipped at 0 and the line search as for the dense
# prior), and
#   log p(y) ~ l(u-hat) - u-hat' Q u-hat / 2 + log|Q| / 2 - log|W + Q| / 2,
# W + Q through Matrix's sparse Cholesky with a fill-reducing permutation,
# whose symbolic analysis is done once per problem (W + Q keeps its pattern).

# Beyond this many sites the prior is the nearest-neighbour one with
# latentDefaultNeighbours, unless control$neighbours says otherwise: a dense
# fit at 1000 sites with two latent processes factors 2000 x 2000 matrices
# some hundreds of times (minutes), and the sparse one agrees with it to a
# few hundredths in the log marginal at k = 30.
latentDenseSites <- 1000L
latentDefaultNeighbours <- 30L

# The maximin order of the rows of coords, started from the site nearest
# their centroid; ties go to the smaller index. O(n^2) time, O(n) memory.
latentMaximinOrder <- function(coords) {
    n <- nrow(coords)
    squared <- function(i) colSums((t(coords) - coords[i, ])^2)
    first <- which.min(colSums((t(coords) - colMeans(coords))^2))
    order <- integer(n)
    order[[1L]] <- first
    nearest <- squared(first)
    nearest[first] <- -Inf
    for (r in seq_len(n)[-1L]) {
        next_ <- which.max(nearest)
        order[[r]] <- next_
        nearest <- pmin(nearest, squared(next_))
        nearest[next_] <- -Inf
    }
    order
}

# The conditioning structure: the order and each site's earlier neighbours
# (a k x n matrix of site indices, NA where a site has fewer), with what
# forming Q at each range needs of them: each site's count of neighbours,
# its set (itself, then its neighbours; a missing one replaced by itself,
# whose entries are not read) and the packed upper triangle of the pairs
# within its set, as indices into the distinct pairs of sites over all
# sets, whose displacements are kept. Neighbouring sites share most of
# their neighbours, so the distinct pairs are some ten times fewer than
# the n (k + 1)(k + 2) / 2 packed entries, and the correlations are taken
# once for each.
latentNeighbourStructure <- function(coords, k, order = latentMaximinOrder(coords)) {
    dimnames(coords) <- NULL
    n <- nrow(coords)
    neighbours <- .Call(X_earlierNeighbours$address, coords, as.integer(order),
                        as.integer(k))
    m <- k + 1L
    sets <- rbind(seq_len(n), neighbours)
    sets[is.na(sets)] <- rep(seq_len(n), each = m)[is.na(sets)]
    pairs <- which(upper.tri(diag(m), diag = TRUE), arr.ind = TRUE)
    first <- sets[pairs[, 1L], , drop = FALSE]
    second <- sets[pairs[, 2L], , drop = FALSE]
    keys <- (pmin(first, second) - 1) * n + pmax(first, second)
    distinct <- unique(as.vector(keys))
    packed <- matrix(match(keys, distinct), nrow(pairs))
    lower <- (distinct - 1) %/% n + 1
    upper <- distinct - (lower - 1) * n
    list(coords = coords, order = order, neighbours = neighbours, n = n,
         sets = sets, counts = as.integer(colSums(!is.na(neighbours))),
         packed = packed,
         displacements = coords[lower, , drop = FALSE] - coords[upper, , drop = FALSE])
}

# The correlation precision Q = G'G of `model` (sill 1, its range) on the
# structure, G = D^-1/2 (I - B) (row i: site i's conditional, its own
# entry and its neighbours'), with log|Q| and their derivatives in the log
# range: dG, and d log|Q| = -sum dd_i / d_i, so that
#   dQ = dG'G + G'dG.
# The correlations of the distinct pairs come from the library's
# correlation routine, each site's regression on its neighbours natively
# (vecchiaConditionals). The range derivative of the correlations is the
# dense prior's (latentCorrelationRangeDerivative): -R log R exactly for
# the exponential, else a central difference in the log range. A site
# whose conditional variance is not positive (sites so close that the
# neighbours' correlations are singular to rounding) makes a point the
# search cannot go to, as a non-finite covariance does.
latentVecchiaPrecision <- function(model, structure) {
    n <- structure$n
    k <- nrow(structure$neighbours)
    m <- k + 1L
    counts <- structure$counts
    origin <- double(ncol(structure$coords))
    correlations <- function(model)
        siteToTargets(model, origin, structure$displacements)
    shifted <- function(factor) {
        out <- model
        out$range <- model$range * factor
        out
    }
    R <- correlations(model)
    dR <- if (latentExponential(model)) ifelse(R > 0, -R * log(R), 0) else
        (correlations(shifted(exp(latentRangeStep))) -
             correlations(shifted(exp(-latentRangeStep)))) / (2 * latentRangeStep)
    packed <- structure$packed
    found <- .Call(X_vecchiaConditionals$address,
                   matrix(R[packed], nrow(packed)), matrix(dR[packed], nrow(packed)), counts)
    d <- found$d
    dd <- found$dd
    if (!all(is.finite(d)))
        kbError("kestrelbannerNonFinite", "model '", model$name, "' at range ",
                format(model$range), " leaves ", sum(!is.finite(d)), " site(s) with no ",
                "positive conditional variance given their neighbours")
    used <- rbind(TRUE, row(found$b) <= rep(counts, each = k))
    rows <- rep(seq_len(n), each = m)[used]
    columns <- structure$sets[used]
    root <- rep(sqrt(d), each = m)
    value <- rbind(1, -found$b) / root
    derivative <- rbind(0, -found$db) / root -
        rbind(1, -found$b) * rep(dd / (2 * d), each = m) / root
    half <- Matrix::sparseMatrix(i = rows, j = columns, x = value[used], dims = c(n, n))
    halfDerivative <- Matrix::sparseMatrix(i = rows, j = columns, x = derivative[used],
                                           dims = c(n, n))
    list(precision = Matrix::crossprod(half), logDet = -sum(log(d)),
         half = half, halfDerivative = halfDerivative, logDetDerivative = -sum(dd / d))
}

# W + Q's pattern for q processes of precisions `precisions`: Q's blocks
# and, between processes k < l, the diagonal of block (k, l) coupling a
# site's effects. Returns the matrix with W = 0 and the places in its x of
# every site's diagonal entries and of the cross entries.
latentSparsePattern <- function(precisions) {
    q <- length(precisions)
    n <- nrow(precisions[[1L]])
    N <- q * n
    H <- Matrix::forceSymmetric(Matrix::bdiag(precisions), uplo = "U")
    pairs <- if (q > 1L) utils::combn(q, 2L) else matrix(integer(0), 2L, 0L)
    crossRows <- unlist(lapply(seq_len(ncol(pairs)), function(p)
        (pairs[1L, p] - 1L) * n + seq_len(n)))
    crossCols <- unlist(lapply(seq_len(ncol(pairs)), function(p)
        (pairs[2L, p] - 1L) * n + seq_len(n)))
    if (length(crossRows))
        H <- H + Matrix::sparseMatrix(i = crossRows, j = crossCols, x = 1,
                                      dims = c(N, N), symmetric = TRUE)
    if (!methods::is(H, "dsCMatrix")) H <- Matrix::forceSymmetric(H, uplo = "U")
    column <- rep.int(seq_len(N), diff(H@p))
    keys <- (column - 1) * N + H@i + 1
    place <- function(r, c) match((c - 1) * N + r, keys)
    diagonal <- place(seq_len(N), seq_len(N))
    cross <- place(crossRows, crossCols)
    x <- H@x
    x[cross] <- 0
    H@x <- x
    list(matrix = H, diagonal = diagonal, cross = cross, pairs = pairs)
}

# W + Q with W's blocks (a q x q list of n-vectors, the site blocks of W,
# not of -W) put into the pattern.
latentSparseSystem <- function(pattern, w) {
    q <- length(w)
    n <- length(w[[1L]][[1L]])
    H <- pattern$matrix
    x <- H@x
    for (k in seq_len(q)) {
        at <- pattern$diagonal[(k - 1L) * n + seq_len(n)]
        x[at] <- x[at] + w[[k]][[k]]
    }
    pairs <- pattern$pairs
    for (p in seq_len(ncol(pairs)))
        x[pattern$cross[(p - 1L) * n + seq_len(n)]] <- w[[pairs[1L, p]]][[pairs[2L, p]]]
    H@x <- x
    H
}

# The sparse Cholesky factor of H, reusing the symbolic analysis kept in
# `symbolic` (an environment) where H has its pattern; NULL where H is not
# positive definite. The analysis is held as the last factor made, whose
# structure every later one shares: the first one kept for it would hold a
# whole factor's values (some 250 MB at 10,000 sites) that nothing reads.
# Before a factor of more than latentCollectValues values (128 MB: some
# 7000 sites with two processes at k = 30) is made, the garbage is
# collected. The factors made before it are garbage by then, or about to
# be, each as large as it (some 250 MB at 10,000 sites), as is the last
# selected inverse; R's collector, whose thresholds grow with the heap,
# lets several pile up before it runs (a 10,000-site fit peaked at 2.2 to
# 2.4 GB, and at 1.7 GB with this). A collection takes 0.1 to 0.2 s
# whatever the factor's size, which at 1000 sites would be a third of a
# fit's time.
latentCollectValues <- 2^24

latentSparseFactor <- function(symbolic, H) {
    if (!is.null(symbolic$factor) && length(symbolic$factor@x) > latentCollectValues)
        gc(verbose = FALSE)
    factor <- tryCatch(
        if (is.null(symbolic$factor))
            Matrix::Cholesky(H, perm = TRUE, LDL = FALSE, super = NA)
        else Matrix::update(symbolic$factor, H),
        error = function(e) NULL)
    if (!is.null(factor)) symbolic$factor <- factor
    factor
}

# What the sparse Newton and marginal need of a model: as latentSiteFit,
# with each process's precision (sill included), their total log|Q|, the
# pattern of W + Q and an environment for its symbolic factor; for the
# gradient, each process's sill and correlation precision's pieces
# (latentVecchiaPrecision).
latentSparseSiteFit <- function(maxima, trend, latent, precisions, logDetQ,
                                pattern, symbolic, priors = NULL) {
    list(maxima = maxima, trend = trend, latent = latent,
         precisions = precisions, logDetQ = logDetQ,
         pattern = pattern, symbolic = symbolic, priors = priors,
         nSites = ncol(maxima))
}

# Q u for Q block-diagonal.
latentPrecisionTimes <- function(precisions, u) {
    n <- nrow(precisions[[1L]])
    unlist(lapply(seq_along(precisions), function(k)
        as.vector(precisions[[k]] %*% u[(k - 1L) * n + seq_len(n)])),
        use.names = FALSE)
}

latentSparseState <- function(model, u) {
    d <- latentSiteDerivatives(model, u)
    Qu <- latentPrecisionTimes(model$precisions, u)
    list(u = u, Qu = Qu, derivatives = d, f = sum(d$value) - sum(u * Qu) / 2)
}

# -H's blocks as W's: a q x q list of n-vectors, as observed (clip =
# FALSE) or with their eigenvalues clipped at 0.
latentBlocksW <- function(blocks, clip) {
    q <- length(blocks)
    if (!clip) return(lapply(blocks, function(row) lapply(row, function(x) -x)))
    root <- latentRootW(blocks, clip = TRUE)
    lapply(seq_len(q), function(k) lapply(seq_len(q), function(l)
        Reduce(`+`, lapply(seq_len(q), function(j) root[[k]][[j]] * root[[j]][[l]]))))
}

# The mode under the sparse prior from a start u, as latentMode: with the
# factor of the observed W + Q at convergence (NULL where W + Q is not
# positive definite there; a site's block of W need not be). Where the
# problem has factored W + Q before (at an earlier outer point, whose mode
# is usually near), chord steps with that factor come first
# (latentSparseChord), which need no factorisation.
latentSparseMode <- function(model, u, tolerance = 1e-10, maxit = 50L) {
    state <- latentSparseState(model, u)
    if (!is.finite(state$f)) {
        state <- latentSparseState(model, double(length(u)))
        if (!is.finite(state$f)) return(list(converged = FALSE, reason = "support"))
    }
    chords <- 0L
    if (!is.null(model$symbolic$factor)) {
        chord <- latentSparseChord(model, state, model$symbolic$factor, tolerance)
        state <- chord$state
        chords <- chord$steps
    }
    for (iteration in seq_len(maxit)) {
        gradient <- latentGradient(state, model$latent)
        blocks <- latentHessianBlocks(state$derivatives$hessian, model$latent)
        if (latentModeConverged(gradient, state$Qu, tolerance)) {
            observed <- latentBlocksW(blocks, clip = FALSE)
            factor <- latentSparseFactor(model$symbolic,
                                         latentSparseSystem(model$pattern, observed))
            return(list(state = state, converged = TRUE, factor = factor,
                        w = observed, iterations = iteration - 1L, chords = chords))
        }
        w <- latentBlocksW(blocks, clip = TRUE)
        factor <- latentSparseFactor(model$symbolic, latentSparseSystem(model$pattern, w))
        if (is.null(factor)) return(list(converged = FALSE, reason = "newton"))
        Wu <- latentBlockTimes(w, state$u)
        uNew <- as.vector(Matrix::solve(factor, Wu + gradient, system = "A"))
        state <- latentSparseLineSearch(model, state, uNew - state$u)
        if (is.null(state)) return(list(converged = FALSE, reason = "newton"))
    }
    list(state = state, converged = FALSE, reason = "newton")
}

# The mode's equation grad l = Q u, to `tolerance` relative to the
# gradient's size.
latentModeConverged <- function(gradient, Qu, tolerance)
    max(abs(gradient - Qu)) <= tolerance * (1 + max(abs(gradient)))

# At most this many chord steps before the Newton takes over.
latentChordSteps <- 12L

# Chord steps towards the mode: u + (W' + Q')^-1 (grad l - Q u), W' + Q'
# the last factor made (that of an earlier outer point's mode, as a rule),
# with the Newton's line search. An outer search moves a little at a time,
# so that matrix is close to W + Q here, and each step shrinks the mode's
# residual by about their difference, for one solve with the factor at
# hand; a Newton step would factor W + Q afresh, which at thousands of
# sites is most of an evaluation. Any positive definite matrix makes the
# step one of ascent, so the line search always succeeds where the
# Newton's would. The steps stop at convergence, or once a step shrinks
# the residual by less than half, which leaves the rest to the Newton:
# list(state, steps).
latentSparseChord <- function(model, state, factor, tolerance) {
    steps <- 0L
    gradient <- latentGradient(state, model$latent)
    while (steps < latentChordSteps && !latentModeConverged(gradient, state$Qu, tolerance)) {
        residual <- gradient - state$Qu
        direction <- as.vector(Matrix::solve(factor, residual, system = "A"))
        trial <- latentSparseLineSearch(model, state, direction)
        if (is.null(trial)) break
        state <- trial
        steps <- steps + 1L
        gradient <- latentGradient(state, model$latent)
        if (!(max(abs(gradient - state$Qu)) <= max(abs(residual)) / 2)) break
    }
    list(state = state, steps = steps)
}

# W x for W given by its site blocks.
latentBlockTimes <- function(w, x) {
    q <- length(w)
    n <- length(x) / q
    parts <- split(x, rep(seq_len(q), each = n))
    unlist(lapply(seq_len(q), function(k)
        Reduce(`+`, lapply(seq_len(q), function(l) w[[k]][[l]] * parts[[l]]))),
        use.names = FALSE)
}

latentSparseLineSearch <- function(model, state, direction) {
    step <- 1
    for (halving in 0:30) {
        trial <- latentSparseState(model, state$u + step * direction)
        if (is.finite(trial$f) &&
            trial$f >= state$f - 1e-12 * (1 + abs(state$f))) return(trial)
        step <- step / 2
    }
    NULL
}

# The Laplace log-marginal under the sparse prior, started from u; as
# latentLaplace, the mode keeping u and a = Q u.
latentSparseLaplace <- function(model, u) {
    found <- latentSparseMode(model, u)
    if (!found$converged) return(list(value = -Inf, mode = NULL, reason = found$reason))
    if (is.null(found$factor)) return(list(value = -Inf, mode = NULL, reason = "hessian"))
    logDetH <- 2 * as.numeric(Matrix::determinant(found$factor, logarithm = TRUE,
                                                  sqrt = TRUE)$modulus)
    list(value = found$state$f + model$logDetQ / 2 - logDetH / 2,
         mode = list(a = found$state$Qu, u = found$state$u, w = found$w,
                     factor = found$factor, iterations = found$iterations,
                     chords = found$chords, derivatives = found$state$derivatives))
}

# The posterior standard deviations of u: the diagonal of (W + Q)^-1, on
# the pattern of its factor, so from the selected inverse in one pass (on
# `threads` threads) rather than solves for unit vectors, whose columns of
# L^-1 fill in.
latentSparsePosteriorSd <- function(model, mode, threads = 1L) {
    N <- length(mode$u)
    sqrt(latentSelectedInverse(mode$factor, seq_len(N), seq_len(N), threads))
}

# ---- The sparse marginal's gradient ----------------------------------------
#
# F = f(u-hat) + log|Q| / 2 - log|H| / 2, H = W + Q, Sigma = H^-1. As for
# the dense prior (latentLaplaceGradient), the envelope theorem leaves f's
# explicit derivative, d log|H| = tr(Sigma dQ) + c' dz (c the contraction of
# Sigma's site blocks with the GEV's third derivatives), and the mode's
# equation grad l = Q u-hat gives du-hat = Sigma (H_ub dbeta - dQ u-hat), so
# that with v = Sigma c (one solve with H's factor)
#   dF / dbeta_p  = X_p' (g_p - c_p / 2 - h_p / 2),  as the dense prior's,
#   dF / dtheta   = -u' dQ u / 2 + d log|Q| / 2 - tr(Sigma dQ) / 2 + v' dQ u / 2
# for a parameter of Q. Process j's Q_j = G'G / s (s its sill): in log s,
# dQ_j = -Q_j, d log|Q_j| = -n and tr(Sigma_jj Q_j) = n - sum_l
# tr(Sigma_jl W_lj) (from Sigma H = I, W's blocks diagonal); in its log
# range, dQ_j = (dG'G + G'dG) / s, so that tr(Sigma dQ) = 2 sum(Sigma_jj *
# dG'G) / s over dG'G's entries, all inside Q_j's pattern. Every entry of
# Sigma read lies on H's pattern, so on its factor's (the selected
# inverse, which holds them all).

# Entries of Sigma = H^-1 at (rows, cols) of H (each on H's pattern),
# from H's factor L (P H P' = L L', Matrix's perm the P) by the native
# Takahashi recursion on `threads` threads: the same entry of L L' at the
# rows' and columns' places in the permutation. A supernodal factor is read
# in its own slots, with no copy (at 10,000 sites its values are 30 million
# doubles); a simplicial one (Matrix's for small problems) as supernodes of
# one column each.
latentSelectedInverse <- function(factor, rows, cols, threads) {
    n <- factor@Dim[[1L]]
    place <- integer(n)
    place[factor@perm + 1L] <- seq_len(n)
    if (methods::is(factor, "dCHMsuper"))
        return(.Call(X_selectedInverse$address, factor@super, factor@pi, factor@px,
                     factor@s, factor@x, place[rows], place[cols], threads))
    L <- methods::as(factor, "CsparseMatrix")
    .Call(X_selectedInverse$address, seq.int(0L, n), L@p, L@p, L@i, L@x,
          place[rows], place[cols], threads)
}

# The gradient of the sparse Laplace log-marginal at the mode `mode` of
# `model`, as latentLaplaceGradient's: list(trend, covariance), the
# covariance part in the log sill and log range of each process; the
# selected inverse on `threads` threads.
latentSparseLaplaceGradient <- function(model, mode, threads) {
    q <- length(model$precisions)
    n <- model$nSites
    rows <- function(k) (k - 1L) * n + seq_len(n)
    # The entries of Sigma read: its site blocks, and each process's block
    # on the entries of dG'G; all taken in one pass of the recursion.
    blocks <- expand.grid(k = seq_len(q), l = seq_len(q))
    cross <- lapply(model$priors, function(prior)
        methods::as(methods::as(Matrix::crossprod(prior$halfDerivative, prior$half),
                                "generalMatrix"), "CsparseMatrix"))
    crossRows <- lapply(seq_len(q), function(j) rows(j)[cross[[j]]@i + 1L])
    crossCols <- lapply(seq_len(q), function(j)
        rows(j)[rep.int(seq_len(n), diff(cross[[j]]@p))])
    entries <- latentSelectedInverse(mode$factor,
        c(unlist(lapply(blocks$k, rows)), unlist(crossRows)),
        c(unlist(lapply(blocks$l, rows)), unlist(crossCols)), threads)
    sizes <- c(rep(n, nrow(blocks)), lengths(crossRows))
    entries <- split(entries, rep.int(seq_along(sizes), sizes))
    sigma <- lapply(seq_len(q), function(k) lapply(seq_len(q), function(l)
        entries[[which(blocks$k == k & blocks$l == l)]]))
    contraction <- latentThirdContraction(model, mode$u, sigma)
    cLatent <- as.vector(contraction[, model$latent])
    v <- as.vector(Matrix::solve(mode$factor, cLatent, system = "A"))
    trend <- latentTrendGradient(model, mode$derivatives, contraction, v)
    covariance <- lapply(seq_len(q), function(j) {
        prior <- model$priors[[j]]
        sill <- prior$sill
        G <- prior$half
        dG <- prior$halfDerivative
        u <- mode$u[rows(j)]
        vj <- v[rows(j)]
        Gu <- as.vector(G %*% u)
        Gv <- as.vector(G %*% vj)
        dGu <- as.vector(dG %*% u)
        dGv <- as.vector(dG %*% vj)
        traceQ <- n - sum(unlist(lapply(seq_len(q), function(l)
            sigma[[j]][[l]] * mode$w[[l]][[j]])))
        traceDQ <- 2 * sum(entries[[nrow(blocks) + j]] * cross[[j]]@x) / sill
        c(sill = sum(Gu^2) / (2 * sill) - n / 2 + traceQ / 2 - sum(Gv * Gu) / (2 * sill),
          range = -sum(Gu * dGu) / sill + prior$logDetDerivative / 2 - traceDQ / 2 +
              (sum(Gv * dGu) + sum(dGv * Gu)) / (2 * sill))
    })
    list(trend = trend, covariance = covariance)
}
