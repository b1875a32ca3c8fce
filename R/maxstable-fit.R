# Maximum pairwise likelihood fits of max-stable models, with unit Frechet
# margins or GEV trend surfaces estimated jointly with the dependence.
#
# The optimiser (nlminb) works on an unconstrained scale: log for range and
# sigma2, logit for the nugget and for parameters bounded by 2, log of the
# excess over the lower bound for the other smooths, and the log-Cholesky
# factor of Sigma for Smith's model (the Whittle-Matern and Cauchy smooths,
# bounded by 100, take a logit too). Infeasible points are +Inf to it, which
# nlminb answers by shortening its step. The native likelihood gives its
# gradient in closed form, carried to the optimiser's scale by the Jacobian
# of the transformation (each map's derivative, and that of Sigma = L L' in
# its log-Cholesky factor). Standard errors come from the Godambe sandwich
# H^-1 J H^-1 with blocks as replicates: J from the analytic per-block
# scores, H from central differences of the analytic gradient on the
# optimiser's scale, both carried to the parameters' own scale by the same
# Jacobian. The native code runs on control$threads threads, with results
# that do not depend on their number.

maxStableFit <- function(maxima, coords,
                         model = c("schlather", "smith", "geometric",
                                   "brownResnick"),
                         correlation = "whittleMatern",
                         margins = c("frechet", "gev"),
                         loc = ~ 1, scale = ~ 1, shape = ~ 1, data = NULL,
                         temporal = NULL, temporalData = NULL,
                         fixed = list(), start = NULL, cutoff = Inf,
                         control = list()) {
    call <- match.call()
    model <- maxStableChoice(model, "model")
    margins <- maxStableChoice(margins, "margins")
    control <- maxStableControl(control)
    # Each input is read once: with GEV margins the design holds the parsed
    # sites, and the same maxima and design feed the margins' start.
    if (margins == "gev") {
        maxima <- maximaMatrix(maxima)
        design <- gevDesign(coords, loc, scale, shape, data, temporal,
                            temporalData, nBlocks = nrow(maxima))
        siteCoords <- pairSites(design$coords)
        checkMaximaSites(maxima, design$nSites)
    } else {
        design <- NULL
        siteCoords <- maxStableSites(coords)
        maxima <- maxStableMaxima(maxima, nrow(siteCoords), frechet = TRUE)
    }
    setup <- maxStableSetup(model, correlation, ncol(siteCoords),
                          control$sigma2Bound)
    cutoff <- pairCutoff(cutoff)
    pairs <- likelihoodPairs(siteCoords, cutoff, lags = model == "smith")
    problem <- list(setup = setup, maxima = maxima, coords = siteCoords,
                    pairs = pairs, design = design,
                    marginNames = if (!is.null(design)) design$names,
                    threads = control$threads)
    problem$names <- c(problem$marginNames, setup$names)
    fixed <- fixedValues(fixed, problem$names)
    start <- maxStableStart(problem, start, fixed, control)
    free <- setdiff(problem$names, names(fixed))
    if (!length(free)) kbStop("'fixed' holds every parameter; nothing to fit")
    scale <- parameterScale(problem, free, fixed, start)
    objective <- negativeLogLik(problem, scale)
    t0 <- scale$unconstrained(start[free])
    if (!is.finite(objective$value(t0)))
        kbStop("the pairwise likelihood is not finite at the start values; ",
               "give 'start'")
    found <- stats::nlminb(t0, objective$value, objective$gradient,
                           control = list(iter.max = control$maxit,
                                          eval.max = 4L * control$maxit,
                                          rel.tol = control$reltol,
                                          trace = control$trace))
    estimate <- scale$natural(found$par)
    sandwich <- godambe(problem, scale, found$par, objective)
    fit <- list(call = call, model = model, correlation = correlation,
                setup = setup, margins = design,
                marginCoefficients = if (!is.null(design))
                    estimate[problem$marginNames], coords = siteCoords,
                maxima = maxima, cutoff = cutoff, pairs = pairs,
                coefficients = estimate[free], fixed = unlist(fixed),
                dependence = estimate[setup$names],
                logLik = -found$objective, vcov = sandwich$vcov,
                naiveVcov = sandwich$naive, clicPenalty = sandwich$penalty,
                nBlocks = nrow(maxima), nSites = nrow(siteCoords),
                nPairs = length(pairs$first),
                convergence = found$convergence, message = found$message,
                iterations = found$iterations)
    structure(fit, class = "maxStableFit")
}

maxStableChoice <- function(x, name) {
    if (!is.character(x) || length(x) < 1L || is.na(x[[1L]]))
        kbStop("'", name, "' must be a character string")
    x[[1L]]
}

maxStableControl <- function(control) {
    control <- controlSettings(control, list(
        maxit = 200L, reltol = 1e-8, trace = 0L,
        sigma2Bound = formals(maxStableLogLik)$sigma2Bound, threads = NULL))
    control$maxit <- countOrNull(control$maxit, "control$maxit")
    control$reltol <- finiteScalar(control$reltol, "control$reltol")
    control$threads <- if (is.null(control$threads)) defaultThreads() else
        threadCount(control$threads, "control$threads")
    control
}

fixedValues <- function(fixed, names) {
    if (is.numeric(fixed)) fixed <- as.list(fixed)
    if (!is.list(fixed) || length(fixed) && (is.null(names(fixed)) ||
                                             any(names(fixed) == "")))
        kbStop("'fixed' must be a named list of parameter values")
    unknown <- setdiff(names(fixed), names)
    if (length(unknown))
        kbStop("'fixed' names ", paste0("'", unknown, "'", collapse = ", "),
               ", not a parameter of this model; the parameters are ",
               paste0("'", names, "'", collapse = ", "))
    for (name in names(fixed))
        fixed[[name]] <- finiteScalar(fixed[[name]], paste0("fixed$", name))
    fixed
}

# Every parameter by name, fixed ones at their values, on the natural scale:
# one native call, which forms the margins from the design; with `gradient`,
# its derivatives in every parameter by name (attributes "gradient" and,
# with perBlock, "scores").
fullLogLik <- function(problem, par, perBlock = FALSE, gradient = FALSE) {
    setup <- problem$setup
    pairwiseLogLik(setup, problem$maxima, problem$pairs, par[setup$names],
                   problem$design, par[problem$marginNames], perBlock,
                   gradient = gradient, threads = problem$threads)
}

# The optimiser's objective on the unconstrained scale t: value(t), the
# negative log-likelihood (+Inf where it is not finite), and gradient(t),
# its derivative in t. Both come from one native call, remembered for the
# last t: nlminb asks for the gradient at the point whose value it has.
negativeLogLik <- function(problem, scale) {
    last <- NULL
    at <- function(t) {
        if (!is.null(last) && identical(last$t, t)) return(last)
        par <- scale$natural(t)
        # A transformation can overflow far out on the unconstrained scale.
        last <<- if (!all(is.finite(par))) list(t = t, value = Inf, gradient = NULL) else {
            l <- fullLogLik(problem, par, gradient = TRUE)
            g <- attr(l, "gradient")[scale$free]
            if (is.finite(l) && all(is.finite(g)))
                list(t = t, value = -as.vector(l),
                     gradient = -as.vector(crossprod(scale$jacobian(t), g)))
            else list(t = t, value = Inf, gradient = NULL)
        }
        last
    }
    list(value = function(t) at(t)$value,
         # nlminb takes no step to a point of infinite value, so it asks
         # for no gradient there; 0 would stop it rather than mislead it.
         gradient = function(t) {
             g <- at(t)$gradient
             if (is.null(g)) numeric(length(t)) else g
         })
}

# ---- Start values ----------------------------------------------------------

maxStableStart <- function(problem, start, fixed, control) {
    names <- problem$names
    if (!is.null(start)) {
        if (is.numeric(start)) start <- as.list(start)
        if (!is.list(start) || is.null(names(start)))
            kbStop("'start' must be NULL or a named list of parameter values")
        unknown <- setdiff(names(start), names)
        if (length(unknown))
            kbStop("'start' names ", paste0("'", unknown, "'", collapse = ", "),
                   ", not a parameter of this model")
        for (name in names(start))
            start[[name]] <- finiteScalar(start[[name]], paste0("start$", name))
    }
    values <- setNames(rep(NA_real_, length(names)), names)
    values[names(fixed)] <- unlist(fixed)
    given <- setdiff(names(start), names(fixed))
    values[given] <- unlist(start[given])
    if (!is.null(problem$design) && anyNA(values[problem$marginNames])) {
        m <- marginStart(problem)
        todo <- problem$marginNames[is.na(values[problem$marginNames])]
        values[todo] <- m[todo]
    }
    dep <- problem$setup$names
    if (anyNA(values[dep])) {
        guess <- dependenceStart(problem, values)
        todo <- dep[is.na(values[dep])]
        values[todo] <- guess[todo]
    }
    if (problem$setup$model == "smith") {
        sigma <- smithMatrix(values[dep], problem$setup$nDims)
        if (!isPositiveDefinite(sigma))
            kbStop("Smith's Sigma (", paste0(dep, " = ", format(values[dep]),
                                             collapse = ", "),
                   ") is not positive definite at the start")
    }
    values
}

isPositiveDefinite <- function(m)
    !inherits(try(chol(m), silent = TRUE), "try-error")

smithMatrix <- function(par, nDims) {
    if (nDims == 2L) return(matrix(par[c(1, 2, 2, 3)], 2L))
    matrix(par[c(1, 2, 3, 2, 4, 5, 3, 5, 6)], 3L)
}

# The margins' start: the independence GEV fit of the same maxima and design.
marginStart <- function(problem) {
    found <- gevEstimate(problem$maxima, problem$design)
    found$theta[problem$marginNames]
}

# Dependence parameters by least squares of theta(h) on the F-madogram,
# which needs no margins.
dependenceStart <- function(problem, values) {
    setup <- problem$setup
    pairs <- problem$pairs
    mado <- pairMadogram(problem$maxima, pairs)
    keep <- !is.na(mado$theta)
    h <- mado$distance[keep]
    target <- mado$theta[keep]
    sep <- if (setup$model == "smith") pairs$lags[keep, , drop = FALSE] else h
    guess <- defaultDependence(setup, stats::median(h))
    fixedDep <- setup$names[!is.na(values[setup$names])]
    guess[fixedDep] <- values[fixedDep]
    free <- setdiff(setup$names, fixedDep)
    if (!length(free) || !length(target)) return(guess)
    sub <- list(setup = setup, names = setup$names, design = NULL,
                marginNames = NULL)
    scale <- parameterScale(sub, free, as.list(guess[fixedDep]), guess)
    loss <- function(t) {
        par <- scale$natural(t)
        if (!all(is.finite(par[setup$names]))) return(Inf)
        dep <- pairDependence(setup, par[setup$names], sep)
        if (is.null(dep)) return(Inf)
        value <- sum((thetaOf(setup, dep) - target)^2)
        if (is.finite(value)) value else Inf
    }
    best <- stats::nlminb(scale$unconstrained(guess[free]), loss,
                          control = list(iter.max = 100L))
    out <- scale$natural(best$par)
    # Keep clear of the boundaries, where the likelihood's search is slow.
    if ("nugget" %in% free) out[["nugget"]] <- min(max(out[["nugget"]], 0.01), 0.9)
    if ("smooth" %in% free && setup$model == "brownResnick")
        out[["smooth"]] <- min(max(out[["smooth"]], 0.05), 1.95)
    out[setup$names]
}

pairLags <- function(coords) {
    n <- nrow(coords)
    index <- which(upper.tri(diag(n)), arr.ind = TRUE)
    index <- index[order(index[, 1L], index[, 2L]), , drop = FALSE]
    x <- unclass(coords)[, , drop = FALSE]
    x[index[, 2L], , drop = FALSE] - x[index[, 1L], , drop = FALSE]
}

defaultDependence <- function(setup, scale) {
    smooth <- switch(setup$correlation, bessel = max(1, (setup$nDims - 2) / 2 + 1), 1)
    par <- switch(setup$model,
        smith = {
            s <- scale^2
            if (setup$nDims == 2L) c(cov11 = s, cov12 = 0, cov22 = s) else
                c(cov11 = s, cov12 = 0, cov13 = 0, cov22 = s, cov23 = 0, cov33 = s)
        },
        schlather = c(nugget = 0.1, range = scale, smooth = smooth, smooth2 = 1),
        geometric = c(sigma2 = 2, nugget = 0.1, range = scale, smooth = smooth,
                      smooth2 = 1),
        brownResnick = c(range = scale, smooth = 1))
    par[setup$names]
}

# ---- The optimiser's scale --------------------------------------------------

# Maps between the free parameters (by name, natural scale) and the
# unconstrained vector; natural(t) returns every parameter, fixed included.
parameterScale <- function(problem, free, fixed, start) {
    setup <- problem$setup
    all <- problem$names
    base <- setNames(rep(NA_real_, length(all)), all)
    base[names(fixed)] <- unlist(fixed)
    smithFree <- setup$model == "smith" && all(setup$names %in% free)
    scalar <- if (smithFree) setdiff(free, setup$names) else free
    maps <- lapply(scalar, function(name) scalarMap(name, setup))
    names(maps) <- scalar
    nScalar <- length(scalar)
    unconstrained <- function(par) {
        t <- vapply(scalar, function(name) maps[[name]]$to(par[[name]]), 1)
        if (smithFree) {
            l <- t(chol(smithMatrix(par[setup$names], setup$nDims)))
            t <- c(t, logCholesky(l))
        }
        unname(t)
    }
    natural <- function(t) {
        out <- base
        for (k in seq_len(nScalar))
            out[[scalar[[k]]]] <- maps[[k]]$from(t[[k]])
        if (smithFree) {
            l <- fromLogCholesky(t[nScalar + seq_len(length(t) - nScalar)],
                                  setup$nDims)
            sigma <- l %*% t(l)
            out[setup$names] <- sigma[upper.tri(sigma, diag = TRUE)][
                upperOrder(setup$nDims)]
        }
        out
    }
    # d natural[free] / d t: the maps' derivatives on the diagonal and, for
    # Sigma = L L', dSigma = dL L' + L dL' with dL the unit change of one
    # entry of L (times exp(t) on the diagonal, which is stored in logs).
    jacobian <- function(t) {
        p <- length(t)
        D <- matrix(0, p, p, dimnames = list(free, NULL))
        for (k in seq_len(nScalar))
            D[scalar[[k]], k] <- maps[[k]]$slope(t[[k]])
        if (smithFree) {
            d <- setup$nDims
            tl <- t[nScalar + seq_len(p - nScalar)]
            l <- fromLogCholesky(tl, d)
            cells <- which(lower.tri(l, diag = TRUE), arr.ind = TRUE)
            for (e in seq_len(nrow(cells))) {
                dl <- matrix(0, d, d)
                i <- cells[e, 1L]
                j <- cells[e, 2L]
                dl[i, j] <- if (i == j) l[i, i] else 1
                ds <- dl %*% t(l) + l %*% t(dl)
                D[setup$names, nScalar + e] <-
                    ds[upper.tri(ds, diag = TRUE)][upperOrder(d)]
            }
        }
        D
    }
    list(unconstrained = unconstrained, natural = natural, jacobian = jacobian,
         free = free)
}

# Sigma's upper triangle by rows, from R's column-wise upper.tri order.
upperOrder <- function(nDims) if (nDims == 2L) 1:3 else c(1, 2, 4, 3, 5, 6)

logCholesky <- function(l) {
    d <- nrow(l)
    lower <- l[lower.tri(l, diag = TRUE)]
    onDiagonal <- (row(l) == col(l))[lower.tri(l, diag = TRUE)]
    lower[onDiagonal] <- log(lower[onDiagonal])
    lower
}

fromLogCholesky <- function(t, nDims) {
    l <- matrix(0, nDims, nDims)
    l[lower.tri(l, diag = TRUE)] <- t
    diag(l) <- exp(diag(l))
    l
}

# One parameter's map to the real line.
scalarMap <- function(name, setup) {
    # slope(t) = d from(t) / dt.
    logMap <- function(lower = 0)
        list(to = function(x) log(x - lower), from = function(t) lower + exp(t),
             slope = function(t) exp(t))
    logitMap <- function(upper)
        list(to = function(x) stats::qlogis(x / upper),
             from = function(t) upper * stats::plogis(t),
             slope = function(t) upper * stats::dlogis(t))
    identityMap <- list(to = identity, from = identity, slope = function(t) 1)
    if (setup$model == "smith") return(identityMap)
    switch(name,
        range = , sigma2 = logMap(),
        nugget = logitMap(1),
        smooth2 = logitMap(2),
        smooth = if (setup$model == "brownResnick") logitMap(2) else
            switch(setup$correlation,
                   powerExp = logitMap(2),
                   whittleMatern = , cauchy = logitMap(100),
                   bessel = logMap((setup$nDims - 2) / 2),
                   logMap()),
        identityMap)
}

# ---- Godambe sandwich ------------------------------------------------------

# At the optimum t (unconstrained scale): J = S'S from the analytic block
# scores S on t's scale, H by central differences of the analytic gradient
# (one pair of native calls per parameter), made symmetric.
godambe <- function(problem, scale, t, objective) {
    free <- scale$free
    p <- length(t)
    D <- scale$jacobian(t)
    blocks <- fullLogLik(problem, scale$natural(t), perBlock = TRUE,
                         gradient = TRUE)
    scores <- attr(blocks, "scores")[, free, drop = FALSE] %*% D
    J <- crossprod(scores)
    steps <- 1e-4 * pmax(abs(t), 1)
    H <- matrix(0, p, p)
    for (k in seq_len(p)) {
        e <- replace(numeric(p), k, steps[[k]])
        # objective$gradient is that of -l: H is the Hessian of -l.
        H[, k] <- (objective$gradient(t + e) - objective$gradient(t - e)) /
            (2 * steps[[k]])
    }
    H <- (H + t(H)) / 2
    Hinv <- tryCatch(solve(H), error = function(e) matrix(NA_real_, p, p))
    vt <- Hinv %*% J %*% Hinv
    labels <- list(free, free)
    dimnames(D) <- NULL
    vcov <- D %*% vt %*% t(D)
    naive <- D %*% Hinv %*% t(D)
    dimnames(vcov) <- dimnames(naive) <- labels
    list(vcov = vcov, naive = naive, penalty = sum(diag(J %*% Hinv)),
         H = H, J = J)
}
