# Maximum pairwise likelihood fits of max-stable models, with unit Frechet
# margins or GEV trend surfaces estimated jointly with the dependence, on
# the shared fitting core (R/fitting-*.R).
#
# The parameters' bounds are those of the bounds table (dependenceBounds),
# and each is searched on the real line by the core's map of its bounds;
# the margins' coefficients (a design's) are unbounded. Smith's Sigma,
# when every entry is free, is searched instead by the log-Cholesky factor
# of Sigma = L L', which keeps it positive definite. Infeasible points are
# +Inf to the search, which nlminb answers by shortening its step. The
# native likelihood gives its gradient in closed form, carried to the
# search's scale by the Jacobian of the maps. The search starts from the
# madogram's least-squares fit of the dependence and from control$starts - 1
# points spread about it (R/fitting-optimise.R); the best is kept.
#
# Standard errors come from the Godambe sandwich H^-1 J H^-1 with blocks as
# replicates (fitSandwich): J from the analytic per-block scores, H from
# central differences of the analytic gradient on the search's scale, both
# carried to the parameters' own scale by the same Jacobian. A parameter
# found at a closed bound is held there, and the sandwich, the CLIC and
# the tests are those of the others. The native code runs on
# control$threads threads, with results that do not depend on their number.

maxStableFit <- function(maxima, coords,
                         model = c("schlather", "smith", "geometric",
                                   "brownResnick"),
                         correlation = "whittleMatern",
                         margins = c("frechet", "gev"),
                         loc = ~ 1, scale = ~ 1, shape = ~ 1, data = NULL,
                         temporal = NULL, temporalData = NULL,
                         fixed = list(), start = NULL, cutoff = Inf,
                         pairs = NULL, control = list()) {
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
        checkFrechetMargins(maxima)
    }
    setup <- maxStableSetup(model, correlation, ncol(siteCoords),
                            control$sigma2Bound)
    cutoff <- pairCutoff(cutoff)
    neighbours <- pairNeighbours(pairs, cutoff, nrow(siteCoords))
    pairs <- likelihoodPairs(siteCoords, cutoff, lags = model == "smith",
                             neighbours = neighbours)
    problem <- list(setup = setup, maxima = maxima, coords = siteCoords,
                    pairs = pairs, design = design,
                    marginNames = if (!is.null(design)) design$names,
                    threads = control$threads)
    problem$names <- c(problem$marginNames, setup$names)
    table <- maxStableTable(problem)
    fixed <- fitNamedValues(fixed, table, "fixed")
    free <- setdiff(problem$names, names(fixed))
    if (!length(free)) kbStop("'fixed' holds every parameter; nothing to fit")
    start <- checkedStart(problem, table, fitNamedValues(start, table, "start"),
                          fixed)
    found <- maxStableSearch(problem, table, free, fixed, start, control)
    fitConvergenceWarning("maxStableFit", found)
    held <- heldAtBounds(problem, table, found, control)
    fitBoundaryWarning("maxStableFit", held$atBound)
    if (length(held$atBound)) {
        found[c("point", "value", "scale")] <- held$found[c("point", "value", "scale")]
    }
    maxStableObject(problem, found, held$atBound, fixed, free, control, call)
}

# The fit object, with the sandwich of the parameters searched at the end
# (those at a bound held there, with NA rows).
maxStableObject <- function(problem, found, atBound, fixed, free, control, call) {
    scale <- found$scale
    estimate <- scale$natural(found$point)
    objective <- negativeLogLik(problem, scale)
    sandwich <- godambe(problem, scale, found$point, objective)
    widen <- function(v) {
        out <- matrix(NA_real_, length(free), length(free),
                      dimnames = list(free, free))
        out[scale$free, scale$free] <- v
        out
    }
    setup <- problem$setup
    fit <- list(call = call, model = setup$model, correlation = setup$correlation,
                setup = setup, margins = problem$design,
                marginCoefficients = if (!is.null(problem$design))
                    estimate[problem$marginNames], coords = problem$coords,
                maxima = problem$maxima, cutoff = attr(problem$pairs, "cutoff"),
                neighbours = attr(problem$pairs, "neighbours"),
                pairs = problem$pairs, coefficients = estimate[free],
                fixed = unlist(fixed), atBound = atBound,
                dependence = estimate[setup$names],
                logLik = -found$value, vcov = widen(sandwich$vcov),
                naiveVcov = widen(sandwich$naive), clicPenalty = sandwich$penalty,
                information = sandwich[c("H", "J", "D")], point = found$point,
                nBlocks = nrow(problem$maxima), nSites = nrow(problem$coords),
                nPairs = length(problem$pairs$first),
                convergence = found$convergence,
                message = if (is.null(found$message)) "converged" else found$message,
                iterations = found$iterations, optima = found$optima,
                spread = found$spread, control = control)
    structure(fit, class = "maxStableFit")
}

maxStableChoice <- function(x, name) {
    if (!is.character(x) || length(x) < 1L || is.na(x[[1L]]))
        kbStop("'", name, "' must be a character string")
    x[[1L]]
}

# The core's settings (R/fitting-optimise.R) with the pairwise likelihood's
# relative tolerance (a sum over every pair and block, it is large, and
# 1e-8 of it is far below a unit of log-likelihood), the geometric
# Gaussian's cap on sigma2 and the native threads.
maxStableControl <- function(control) {
    control <- fitControl(control, list(reltol = 1e-8,
                                        sigma2Bound = geometricSigma2Cap,
                                        threads = NULL))
    control$sigma2Bound <- finiteScalar(control$sigma2Bound, "control$sigma2Bound")
    if (control$sigma2Bound <= 0)
        kbStop("'control$sigma2Bound' must be positive")
    control$threads <- if (is.null(control$threads)) defaultThreads() else
        threadCount(control$threads, "control$threads")
    control
}

# The parameter table (R/fitting-parameters.R) of every parameter of the
# problem: the margins' coefficients unbounded, the dependence parameters
# from the bounds table (Smith's Sigma entries unbounded one by one: only
# together must they make a positive definite matrix).
maxStableTable <- function(problem) {
    setup <- problem$setup
    dependence <- dependenceBounds(setup$model, setup$correlation, setup$nDims,
                                   setup$sigma2Bound)
    entries <- lapply(problem$names, function(name)
        if (name %in% names(dependence)) dependence[[name]] else fitUnbounded())
    fitParameterTable(stats::setNames(entries, problem$names))
}

# The start, every parameter by name: fixed values, the caller's start, the
# margins' independence fit and the madogram's least squares for the rest.
# Where the log-likelihood is not finite there, the caller's value that
# makes it so is named.
checkedStart <- function(problem, table, given, fixed) {
    values <- maxStableStart(problem, table, given, fixed)
    if (is.finite(fullLogLik(problem, values))) return(values)
    given <- given[setdiff(names(given), names(fixed))]
    if (length(given))
        fitCheckStart(function(v) fullLogLik(problem, maxStableStart(problem, table, v, fixed)),
                      given)
    kbStop("the pairwise likelihood is not finite at the start values of ",
           "the madogram and the margins' fit; give 'start'")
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

# ---- The search ---------------------------------------------------------------

# The searches from the start and from control$starts - 1 points spread
# about it over the dependence parameters (their coordinates on the real
# line, a factor e for a range or a sigma2), the best kept. A restart
# replaces the first start's optimum only where it is better by
# restartGain: a pairwise likelihood's optimiser leaves differences of that
# size between starts that reach the same maximum. Returns fitSearch's
# list with `scale`, `optima` and `spread`. The restarts step
# restartStep(model) units on the real line. For the geometric Gaussian
# model 3: a range a factor e^3 = 20 away, sigma2 across most of its
# logistic scale, since a unit step stays on the ridge that runs from the
# model to its Brown-Resnick limit (a large sigma2 and range), where the
# madogram's start often is. The other models have no such ridge, and a
# unit step costs half as much time (far starts take longer to converge).
restartGain <- 0.01
restartStep <- function(model) if (model == "geometric") 3 else 1

maxStableSearch <- function(problem, table, free, fixed, start, control) {
    scale <- parameterScale(problem, table, free, fixed)
    objective <- negativeLogLik(problem, scale)
    origin <- scale$unconstrained(start[free])
    dependence <- scale$coordinates %in% problem$setup$names
    origins <- fitSpreadStarts(origin, which(dependence), control$starts,
                               step = restartStep(problem$setup$model))
    found <- fitMultiStart(origins, function(t)
        fitSearch(objective$value, t, control, objective$gradient, bracket = FALSE),
        tolerance = restartGain)
    found$scale <- scale
    found
}

# The parameters at a closed bound: coordinates far out on the real line
# (fitNearBounds), each confirmed by the fit held at its bound, which must
# lose less than 0.01 of log-likelihood (fitConfirmBounds). Returns
# list(atBound, found), `found` the search with every confirmed one held.
heldAtBounds <- function(problem, table, found, control) {
    scale <- found$scale
    scalar <- scale$coordinates %in% names(table) & !scale$cholesky
    near <- fitNearBounds(found$point[scalar], table[scale$coordinates[scalar]])
    if (!length(near)) return(list(atBound = near))
    natural <- scale$natural(found$point)
    fixed <- scale$fixed
    heldSearch <- function(held) {
        values <- natural
        values[names(held)] <- held
        free <- setdiff(scale$free, names(held))
        if (!length(free)) return(NULL)
        one <- control
        one$starts <- 1L
        maxStableSearch(problem, table, free, c(fixed, as.list(held)), values, one)
    }
    searches <- list()
    confirmed <- fitConfirmBounds(near, -found$value, function(name, value) {
        searches[[name]] <<- heldSearch(stats::setNames(value, name))
        if (is.null(searches[[name]])) NULL else -searches[[name]]$value
    })
    if (!length(confirmed)) return(list(atBound = confirmed))
    held <- if (length(confirmed) == 1L) searches[[names(confirmed)]] else
        heldSearch(confirmed)
    list(atBound = confirmed, found = held)
}

# ---- Start values ----------------------------------------------------------

# Every parameter by name: `fixed`, then `given` (checked named values),
# then the margins' independence fit and the madogram's least squares,
# moved strictly inside their bounds.
maxStableStart <- function(problem, table, given, fixed) {
    names <- problem$names
    values <- stats::setNames(rep(NA_real_, length(names)), names)
    values[names(fixed)] <- unlist(fixed)
    todo <- setdiff(names(given), names(fixed))
    values[todo] <- unlist(given[todo])
    if (!is.null(problem$design) && anyNA(values[problem$marginNames])) {
        m <- marginStart(problem)
        todo <- problem$marginNames[is.na(values[problem$marginNames])]
        values[todo] <- m[todo]
    }
    dep <- problem$setup$names
    if (anyNA(values[dep])) {
        guess <- dependenceStart(problem, table, values)
        todo <- dep[is.na(values[dep])]
        values[todo] <- guess[todo]
    }
    free <- setdiff(names, names(fixed))
    values[free] <- unlist(fitMoveInside(as.list(values[free]), table))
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
dependenceStart <- function(problem, table, values) {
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
    scale <- parameterScale(sub, table, free, as.list(guess[fixedDep]))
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
    # Keep clear of the boundaries, where the likelihood's search is slow:
    # shares of the width of the bounds.
    clear <- function(name, below, above) {
        b <- table[[name]]
        width <- b$upper - b$lower
        min(max(out[[name]], b$lower + below * width), b$upper - above * width)
    }
    if ("nugget" %in% free) out[["nugget"]] <- clear("nugget", 0.01, 0.1)
    if ("smooth" %in% free && setup$model == "brownResnick")
        out[["smooth"]] <- clear("smooth", 0.025, 0.025)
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
# ---- The search's scale -----------------------------------------------------

# Maps between the free parameters (by name, their own scale) and the
# search's vector: each by the core's map of its bounds in `table`, but
# Smith's Sigma, when every entry is free, by its log-Cholesky factor.
# natural(t) returns every parameter, fixed ones included; `coordinates`
# names the vector's entries (Sigma's factor as "L11", "L21", ...) and
# `cholesky` marks the factor's.
parameterScale <- function(problem, table, free, fixed) {
    setup <- problem$setup
    all <- problem$names
    base <- stats::setNames(rep(NA_real_, length(all)), all)
    base[names(fixed)] <- unlist(fixed)
    smithFree <- setup$model == "smith" && all(setup$names %in% free)
    scalar <- if (smithFree) setdiff(free, setup$names) else free
    scalarTable <- table[scalar]
    nScalar <- length(scalar)
    factorNames <- if (smithFree) {
        cells <- which(lower.tri(diag(setup$nDims), diag = TRUE), arr.ind = TRUE)
        paste0("L", cells[, 1L], cells[, 2L])
    }
    unconstrained <- function(par) {
        t <- if (nScalar) fitToReal(as.list(par[scalar]), scalarTable)
        if (smithFree) {
            l <- t(chol(smithMatrix(par[setup$names], setup$nDims)))
            t <- c(t, logCholesky(l))
        }
        unname(t)
    }
    natural <- function(t) {
        out <- base
        if (nScalar)
            out[scalar] <- unlist(fitFromReal(t[seq_len(nScalar)], scalarTable))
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
        slopes <- fitJacobian(t[seq_len(nScalar)], scalarTable)
        for (k in seq_len(nScalar)) D[scalar[[k]], k] <- slopes[[k]]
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
         free = free, fixed = fixed, coordinates = c(scalar, factorNames),
         cholesky = c(rep(FALSE, nScalar), rep(TRUE, length(factorNames))))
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

# ---- Godambe sandwich ------------------------------------------------------

# At the optimum t (the search's scale): J = S'S from the analytic block
# scores S on t's scale, H by central differences of the analytic gradient
# (one pair of native calls per parameter), made symmetric; the sandwich
# and the CLIC's penalty tr(J H^-1) by fitSandwich, carried to the
# parameters' own scale by the Jacobian D.
godambe <- function(problem, scale, t, objective) {
    free <- scale$free
    p <- length(t)
    D <- scale$jacobian(t)
    blocks <- fullLogLik(problem, scale$natural(t), perBlock = TRUE,
                         gradient = TRUE)
    scores <- attr(blocks, "scores")[, free, drop = FALSE] %*% D
    steps <- 1e-4 * pmax(abs(t), 1)
    H <- matrix(0, p, p)
    for (k in seq_len(p)) {
        e <- replace(numeric(p), k, steps[[k]])
        # objective$gradient is that of -l: H is the Hessian of -l.
        H[, k] <- (objective$gradient(t + e) - objective$gradient(t - e)) /
            (2 * steps[[k]])
    }
    H <- (H + t(H)) / 2
    sandwich <- fitSandwich(H, scores, "maxStableFit")
    dimnames(D) <- NULL
    natural <- function(v) {
        out <- D %*% v %*% t(D)
        dimnames(out) <- list(free, free)
        out
    }
    list(vcov = natural(sandwich$vcov), naive = natural(sandwich$hessian),
         penalty = sandwich$penalty, H = H, J = sandwich$J, D = D)
}
