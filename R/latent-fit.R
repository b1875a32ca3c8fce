# The latent-process GEV model fitted by Laplace approximation of its
# marginal likelihood (latent-laplace.R), with a dense prior.
#
# Site i: loc_i = Xloc[i, ] bLoc (+ u_loc(i)), log scale_i = Xscale[i, ]
# bScale (+ u_logscale(i)), shape_i = Xshape[i, ] bShape (+ u_shape(i)),
# the designs gevFit's (gev-design.R), each latent u_k a zero-mean Gaussian
# process with covariance sill_k rho(h; range_k, smooth), rho the library's
# correlation model (kriging-covariance.R), independent across k. The trend
# coefficients, sills and ranges maximise the Laplace marginal; sills and
# ranges are searched on log scales. An outer point where the inner Newton
# fails, or where W is not positive definite at the mode, is one the search
# cannot go to (+Inf to nlminb), not an error.

gevLatentFit <- function(maxima, coords, loc = ~ 1, scale = ~ 1, shape = ~ 1,
                         data = NULL, latent = c("loc", "scale"),
                         correlation = "whittleMatern", smooth = 0.5,
                         fixed = list(), start = NULL, control = list()) {
    call <- match.call()
    maxima <- maximaMatrix(maxima)
    latent <- latentParameters(latent)
    design <- gevDesign(coords, loc, scale, shape, data, nBlocks = nrow(maxima))
    checkMaximaSites(maxima, design$nSites)
    correlation <- latentCorrelation(correlation, smooth, design$nDims)
    control <- latentControl(control)
    names <- latentCoefficientNames(design, latent)
    latentCheckSites(design, names, latent)
    fixed <- latentFixed(fixed, names)
    theta <- latentStart(maxima, coords, design, latent, start, names,
                         list(loc = loc, scale = scale, shape = shape, data = data))
    theta[names(fixed)] <- fixed
    problem <- latentProblem(maxima, design, latent, correlation, names,
                             latentNeighbours(control$neighbours, design$nSites),
                             control$threads)
    found <- latentMaximise(problem, theta, names(fixed), control)
    latentWarnBounds(theta, found)
    latentFitObject(problem, found, call)
}

# ---- Arguments -------------------------------------------------------------

# The latent parameters as positions in (loc, logscale, shape).
latentParameters <- function(latent) {
    if (!is.character(latent) || !length(latent) || anyNA(latent) ||
        anyDuplicated(latent))
        kbStop("'latent' must name one or more of \"loc\", \"scale\", \"shape\", ",
               "each once")
    unknown <- setdiff(latent, gevParts)
    if (length(unknown))
        kbStop("'latent' names '", unknown[[1L]], "', which is not a GEV ",
               "parameter; the latent parameters are chosen among \"loc\", ",
               "\"scale\" and \"shape\"")
    sort(match(latent, gevParts))
}

# The correlation model at sill 1, its range to be set: the checks of the
# kriging fits, with messages naming 'correlation' and 'smooth'.
latentCorrelation <- function(correlation, smooth, nDims) {
    if (!is.character(correlation) || length(correlation) != 1L ||
        !correlation %in% names(kbModelCodes))
        kbStop("'correlation' must be one of ",
               paste0("\"", names(kbModelCodes), "\"", collapse = ", "))
    if (correlation == "caugen")
        kbStop("'correlation' = \"caugen\" needs a second smoothness, which ",
               "gevLatentFit does not take; choose another model")
    covarianceModel(correlation, nDims, sill = 1, range = 1,
                    smooth = finiteScalar(smooth, "smooth"), smooth2 = NULL)
}

# nlminb's iteration and evaluation limits and relative tolerance; whether
# to difference the marginal for the information matrix; trace: nlminb's
# progress at every iteration; neighbours: the prior (latentNeighbours);
# threads: the native selected inverse's under the nearest-neighbour prior
# (NULL for defaultThreads()).
latentControlDefaults <- list(iter.max = 150L, eval.max = 400L, rel.tol = 1e-10,
                              hessian = TRUE, trace = FALSE, neighbours = NULL,
                              threads = NULL)

latentControl <- function(control) {
    control <- controlSettings(control, latentControlDefaults)
    for (k in c("iter.max", "eval.max"))
        if (is.null(countOrNull(control[[k]], paste0("control$", k))))
            kbStop("'control$", k, "' must be a single whole number >= 1")
    control$rel.tol <- nonNegativeScalar(control$rel.tol, "control$rel.tol")
    control$hessian <- flag(control$hessian, "control$hessian")
    control$trace <- as.integer(flag(control$trace, "control$trace"))
    control$threads <- if (is.null(control$threads)) defaultThreads() else
        threadCount(control$threads, "control$threads")
    control
}

# The prior's neighbours per site: 0 for the dense prior, k >= 1 for the
# nearest-neighbour one (k below the number of sites), NULL for the dense
# prior up to latentDenseSites sites and latentDefaultNeighbours beyond.
latentNeighbours <- function(neighbours, nSites) {
    if (is.null(neighbours))
        return(if (nSites > latentDenseSites) latentDefaultNeighbours else 0L)
    if (!is.numeric(neighbours) || length(neighbours) != 1L ||
        !is.finite(neighbours) || neighbours < 0 || neighbours != round(neighbours))
        kbStop("'control$neighbours' must be NULL, 0 (the dense prior) or a ",
               "whole number of neighbours >= 1")
    if (neighbours >= nSites)
        kbStop("'control$neighbours' is ", neighbours, ", but each site can have ",
               "at most ", nSites - 1L, " earlier neighbours among the ", nSites,
               " sites")
    as.integer(neighbours)
}

# Trend coefficients (gevFit's names, logscale.* for the scale's log link),
# then sill and range of each latent process.
latentCoefficientNames <- function(design, latent) {
    trend <- sub("^scale\\.", "logscale.", design$names)
    c(trend, as.vector(t(outer(latentParts[latent], c("sill", "range"),
                               paste, sep = "."))))
}

# More sites than the processes' parameters, and for each latent part more
# than its trend's coefficients and its process's sill and range: with as
# many coefficients as sites a trend interpolates the sites, and its
# process has nothing left to be estimated from.
latentCheckSites <- function(design, names, latent) {
    nProcess <- sum(grepl("\\.(sill|range)$", names))
    if (design$nSites <= nProcess)
        kbStop("'coords' has ", design$nSites, " site(s), but the latent ",
               "processes have ", nProcess, " parameters; a fit needs more ",
               "sites than that")
    for (k in latent) {
        nTrend <- ncol(design$site[[gevParts[[k]]]])
        if (design$nSites <= nTrend + 2L)
            kbStop("'coords' has ", design$nSites, " site(s), but '", gevParts[[k]],
                   "' has ", nTrend, " trend coefficient(s) and a latent process ",
                   "of 2 parameters; a fit needs more sites than that")
    }
    invisible(NULL)
}

# Coefficients held at given values: a named list or vector, names among the
# coefficients', finite values, sills and ranges positive.
latentFixed <- function(fixed, names) {
    if (!length(fixed)) return(stats::setNames(double(0), character(0)))
    if ((!is.list(fixed) && !is.numeric(fixed)) || is.null(names(fixed)) ||
        any(names(fixed) == ""))
        kbStop("'fixed' must be a named list of coefficient values")
    unknown <- setdiff(names(fixed), names)
    if (length(unknown))
        kbStop("'fixed' names '", unknown[[1L]], "', which is not a ",
               "coefficient; the coefficients are ",
               paste0("'", names, "'", collapse = ", "))
    values <- vapply(names(fixed), function(k) finiteScalar(fixed[[k]],
                     paste0("fixed$", k)), 0)
    positive <- grepl("\\.(sill|range)$", names(values))
    if (any(values[positive] <= 0))
        kbStop("'fixed$", names(values)[positive][values[positive] <= 0][[1L]],
               "' must be positive")
    if (length(values) == length(names))
        kbStop("'fixed' holds every coefficient; leave at least one to fit")
    values
}

# ---- Start values ----------------------------------------------------------

# The trends from gevFit (the log scale's coefficients regressed on the
# log of its fitted scales), the sills from the spread of per-site Gumbel
# moment estimates about the trends, the ranges a quarter of the sites'
# largest distance; a user's `start` (named, all or some) replaces these.
latentStart <- function(maxima, coords, design, latent, start, names, formulas) {
    margins <- suppressWarnings(gevFit(maxima, coords, formulas$loc,
                                       formulas$scale, formulas$shape,
                                       formulas$data))
    beta <- coef(margins)
    index <- design$index
    fitted <- function(part) {
        X <- design$site[[part]]
        if (ncol(X)) drop(X %*% beta[index[[part]]]) else double(design$nSites)
    }
    trendScale <- pmax(fitted("scale"), 1e-8)
    beta[index$scale] <- stats::lm.fit(design$site$scale, log(trendScale))$coefficients
    theta <- stats::setNames(double(length(names)), names)
    theta[seq_along(beta)] <- beta
    siteScale <- apply(maxima, 2L, stats::sd, na.rm = TRUE) * sqrt(6) / pi
    siteLoc <- colMeans(maxima, na.rm = TRUE) - 0.5772157 * siteScale
    spread <- function(x) {
        ok <- is.finite(x)
        if (sum(ok) > 2L) stats::var(x[ok]) else 0
    }
    sills <- c(loc = max(spread(siteLoc - fitted("loc")), (0.1 * mean(trendScale))^2),
               logscale = max(spread(log(siteScale) - log(trendScale)), 1e-2),
               shape = 1e-2)
    for (k in latentParts[latent]) {
        theta[[paste0(k, ".sill")]] <- sills[[k]]
        theta[[paste0(k, ".range")]] <- max(stats::dist(design$coords)) / 4
    }
    if (is.null(start)) return(theta)
    if (!is.numeric(start) || is.null(names(start)) || !all(is.finite(start)))
        kbStop("'start' must be a named numeric vector of finite coefficients")
    unknown <- setdiff(names(start), names)
    if (length(unknown))
        kbStop("'start' names '", unknown[[1L]], "', which is not a coefficient")
    positive <- grepl("\\.(sill|range)$", names(start))
    if (any(start[positive] <= 0)) {
        bad <- names(start)[positive][start[positive] <= 0][[1L]]
        kbStop("'start' must give positive sills and ranges; it gives '", bad,
               "' = ", format(start[[bad]]))
    }
    theta[names(start)] <- start
    theta
}

# ---- The search ------------------------------------------------------------

# What the marginal needs at every outer point: the maxima, the designs,
# the latent columns, the correlation model and the sites' pairs (dense
# prior) or neighbour structure (neighbours > 0), with a cache of each
# process's last correlation matrix or correlation precision (nlminb's
# differences in a sill or a trend coefficient reuse it) and of the last
# mode; threads: the selected inverse's (the sparse gradient's), which the
# dense prior does not use.
latentProblem <- function(maxima, design, latent, correlation, names,
                          neighbours = 0L, threads = defaultThreads()) {
    cache <- new.env(parent = emptyenv())
    cache$ranges <- rep(NA_real_, length(latent))
    cache$correlations <- vector("list", length(latent))
    cache$rangeDerivatives <- vector("list", length(latent))
    cache$a <- double(length(latent) * design$nSites)
    cache$u <- cache$a
    problem <- list(maxima = maxima, design = design, latent = latent,
                    correlation = correlation, names = names,
                    neighbours = neighbours, threads = threads, cache = cache)
    if (neighbours == 0L) {
        problem$pairs <- sitePairs(design$coords)
    } else {
        problem$structure <- latentNeighbourStructure(design$coords, neighbours)
        cache$symbolic <- new.env(parent = emptyenv())
    }
    problem
}

# The sites' correlation matrix at a range, symmetric.
latentCorrelationMatrix <- function(problem, range) {
    model <- problem$correlation
    model$range <- range
    upper <- siteCovariance(model, problem$pairs)
    upper + t(upper) - diag(diag(upper), nrow(upper))
}

# The correlation matrix's derivative in the log of its range: for the
# exponential (Whittle-Matern of smooth 1/2, exp(-h / range)) it is
# -R log R exactly; otherwise a central difference in the log range, whose
# step leaves about 1e-10 of it.
latentCorrelationRangeDerivative <- function(problem, range, correlation) {
    model <- problem$correlation
    if (latentExponential(model))
        return(ifelse(correlation > 0, -correlation * log(correlation), 0))
    step <- latentRangeStep
    (latentCorrelationMatrix(problem, range * exp(step)) -
         latentCorrelationMatrix(problem, range * exp(-step))) / (2 * step)
}

# Whether the correlation model is the exponential, whose range derivative
# has a closed form; the step in the log range of the others' differences.
latentExponential <- function(model)
    model$name == "whittleMatern" && model$smooth == 0.5
latentRangeStep <- 1e-5

# The model of latent-laplace.R (or latent-vecchia.R) at the coefficients
# theta.
latentModelAt <- function(problem, theta) {
    design <- problem$design
    trend <- matrix(0, design$nSites, 3L)
    for (k in 1:3) {
        X <- design$site[[gevParts[[k]]]]
        if (ncol(X)) trend[, k] <- drop(X %*% theta[design$index[[k]]])
    }
    if (problem$neighbours > 0L) return(latentSparseModelAt(problem, theta, trend))
    cache <- problem$cache
    covariances <- lapply(seq_along(problem$latent), function(j) {
        part <- latentParts[problem$latent[[j]]]
        range <- theta[[paste0(part, ".range")]]
        if (!identical(cache$ranges[[j]], range) || is.null(cache$correlations[[j]])) {
            cache$correlations[j] <- list(latentCorrelationMatrix(problem, range))
            cache$rangeDerivatives[j] <- list(NULL)
            cache$ranges[[j]] <- range
        }
        theta[[paste0(part, ".sill")]] * cache$correlations[[j]]
    })
    latentSiteFit(problem$maxima, trend, problem$latent, covariances)
}

# The gradient of the Laplace log-marginal (latentLaplaceGradient, or
# latentSparseLaplaceGradient under the nearest-neighbour prior) in theta,
# sills and ranges on log scales, at the marginal `found` of theta; each
# process's dense correlation derivative in its range is cached beside its
# correlation.
latentMarginalGradient <- function(problem, theta, found) {
    cache <- problem$cache
    parts <- latentParts[problem$latent]
    pieces <- if (problem$neighbours > 0L)
        latentSparseLaplaceGradient(found$model, found$mode, problem$threads) else {
        rangeDerivatives <- lapply(seq_along(parts), function(j) {
            if (is.null(cache$rangeDerivatives[[j]]))
                cache$rangeDerivatives[j] <- list(latentCorrelationRangeDerivative(
                    problem, cache$ranges[[j]], cache$correlations[[j]]))
            theta[[paste0(parts[[j]], ".sill")]] * cache$rangeDerivatives[[j]]
        })
        latentLaplaceGradient(found$model, found$mode, rangeDerivatives)
    }
    design <- problem$design
    gradient <- stats::setNames(double(length(theta)), names(theta))
    for (k in 1:3) {
        X <- design$site[[gevParts[[k]]]]
        if (ncol(X)) gradient[design$index[[k]]] <- drop(crossprod(X, pieces$trend[, k]))
    }
    for (j in seq_along(parts)) {
        gradient[[paste0(parts[[j]], ".sill")]] <- pieces$covariance[[j]][["sill"]]
        gradient[[paste0(parts[[j]], ".range")]] <- pieces$covariance[[j]][["range"]]
    }
    gradient
}

# The sparse model at theta: each process's correlation precision at its
# range (cached as the dense correlations are) over its sill.
latentSparseModelAt <- function(problem, theta, trend) {
    cache <- problem$cache
    n <- problem$design$nSites
    logDetQ <- 0
    precisions <- lapply(seq_along(problem$latent), function(j) {
        part <- latentParts[problem$latent[[j]]]
        range <- theta[[paste0(part, ".range")]]
        if (!identical(cache$ranges[[j]], range) || is.null(cache$correlations[[j]])) {
            model <- problem$correlation
            model$range <- range
            cache$correlations[[j]] <- latentVecchiaPrecision(model, problem$structure)
            cache$ranges[[j]] <- range
        }
        sill <- theta[[paste0(part, ".sill")]]
        logDetQ <<- logDetQ + cache$correlations[[j]]$logDet - n * log(sill)
        cache$correlations[[j]]$precision / sill
    })
    priors <- lapply(seq_along(problem$latent), function(j)
        c(cache$correlations[[j]][c("half", "halfDerivative", "logDetDerivative")],
          sill = theta[[paste0(latentParts[problem$latent[[j]]], ".sill")]]))
    symbolic <- cache$symbolic
    pattern <- latentSparsePattern(precisions)
    if (!identical(symbolic$i, pattern$matrix@i) || !identical(symbolic$p, pattern$matrix@p)) {
        symbolic$factor <- NULL
        symbolic$i <- pattern$matrix@i
        symbolic$p <- pattern$matrix@p
    }
    latentSparseSiteFit(problem$maxima, trend, problem$latent, precisions, logDetQ,
                        pattern, symbolic, priors)
}

# The Laplace log-marginal at theta, started from the last mode found. The
# dense prior keeps a = K^-1 u, scaled by the ratio of the sills so that u
# itself is kept where only sills changed (nlminb's differences in them);
# the sparse one keeps u.
latentMarginal <- function(problem, theta) {
    # A sill or range that is not positive has no prior; a chol() would
    # throw on it (or a log give NaN under the sparse prior).
    positive <- theta[grepl("\\.(sill|range)$", names(theta))]
    if (!all(is.finite(theta)) || !all(positive > 0))
        return(list(value = -Inf, mode = NULL, reason = "parameters"))
    model <- latentModelAt(problem, theta)
    cache <- problem$cache
    if (problem$neighbours > 0L) {
        found <- latentSparseLaplace(model, cache$u)
        if (!is.null(found$mode)) cache$u <- found$mode$u
        return(c(found, list(model = model)))
    }
    sills <- theta[paste0(latentParts[problem$latent], ".sill")]
    a <- cache$a
    if (!is.null(cache$sills))
        a <- a * rep(cache$sills / sills, each = problem$design$nSites)
    found <- latentLaplace(model, a)
    if (!is.null(found$mode)) {
        cache$a <- found$mode$a
        cache$sills <- sills
    }
    c(found, list(model = model))
}

# nlminb on the free coefficients, sills and ranges as logs, bounded to
# twenty orders of magnitude about their start.
latentMaximise <- function(problem, theta, fixedNames, control) {
    free <- setdiff(names(theta), fixedNames)
    logged <- grepl("\\.(sill|range)$", free)
    working <- theta[free]
    working[logged] <- log(working[logged])
    toTheta <- function(w) {
        w[logged] <- exp(w[logged])
        theta[free] <- w
        theta
    }
    # nlminb asks for the gradient at the point whose value it has just
    # taken: the last marginal is kept for it.
    last <- NULL
    # A point the search cannot go to is -Inf, never an error: nlminb may
    # propose non-finite values after an infeasible one, and a correlation
    # that overflows (a huge smooth times a short range) has no marginal.
    marginal <- function(w) {
        at <- toTheta(w)
        if (is.null(last) || !identical(last$theta, at)) {
            # The last point's marginal holds its factor of W + Q: let it
            # go before this point makes its own.
            last <<- NULL
            found <- if (!all(is.finite(at)))
                list(value = -Inf, mode = NULL, reason = "parameters") else
                tryCatch(latentMarginal(problem, at),
                         kestrelbannerNonFinite = function(e)
                             list(value = -Inf, mode = NULL, reason = "covariance"))
            last <<- list(theta = at, found = found)
        }
        last$found
    }
    objective <- function(w) {
        value <- marginal(w)$value
        if (is.finite(value)) -value else Inf
    }
    # The marginal's analytic gradient, under either prior.
    gradient <- function(w) {
        found <- marginal(w)
        if (is.null(found$mode)) return(rep(NaN, length(w)))
        -latentMarginalGradient(problem, toTheta(w), found)[free]
    }
    if (!is.finite(objective(working)))
        kbStop("the Laplace marginal cannot be evaluated at the start values: ",
               latentFailures[[marginal(working)$reason]], "; give 'start'")
    lower <- ifelse(logged, working - latentLogBound, -Inf)
    upper <- ifelse(logged, working + latentLogBound, Inf)
    scale <- latentSearchScale(gradient, working)
    opt <- stats::nlminb(working, objective, gradient, scale = scale,
                         lower = lower, upper = upper,
                         control = control[c("iter.max", "eval.max", "rel.tol", "trace")])
    hessian <- if (control$hessian)
        latentHessian(objective, gradient, opt$par, free, logged) else NULL
    list(theta = toTheta(opt$par), free = free, value = -opt$objective,
         hessian = hessian, convergence = opt$convergence,
         message = opt$message, iterations = opt$iterations,
         evaluations = opt$evaluations[["function"]] + length(working))
}

# nlminb's trust region is round in its `scale`d coordinates, and its
# first model of the curvature is the scales' squares. Unscaled, a
# coordinate whose curvature is orders of magnitude above the others'
# (the shape's intercept, which every maximum informs: at 3000 sites x 40
# blocks 2.6e5, against 8 for the location's intercept and 150 to 240 for
# the log sills and ranges) makes the search zigzag in it while it creeps
# along the ridge of the sills and ranges: 90 iterations there, 74 at
# 10,000 sites; scaled by the roots of the curvatures at the start, 19
# and 23. Where some direction is nearly flat at the start (a root below
# 1: a process the data say little about, whose sill may tend to 0 and
# its range then be free), that model would let the search take long
# steps along it, and on such a 60-site fit it sent the search along a
# plateau it did not come back from; there the scales stay 1. A curvature
# is a forward difference of the analytic gradient: a marginal and a
# gradient for each free coefficient; one that is not finite (a moved
# point the search cannot go to) counts as flat.
latentSearchScale <- function(gradient, w) {
    at <- gradient(w)
    root <- sqrt(abs(vapply(seq_along(w), function(j) {
        step <- latentScaleStep * max(1, abs(w[[j]]))
        moved <- w
        moved[[j]] <- w[[j]] + step
        (gradient(moved)[[j]] - at[[j]]) / step
    }, 0)))
    if (all(is.finite(root) & root >= 1)) root else rep(1, length(w))
}
latentScaleStep <- 1e-4

# The observed information of the free coefficients on their own scales:
# central differences of the marginal's gradient (of its value where it has
# none) in the working coefficients, mapped through the logs' Jacobian (at
# a maximum the gradient term vanishes).
latentHessian <- function(objective, gradient, w, free, logged) {
    H <- stats::optimHess(w, objective, gradient)
    J <- ifelse(logged, exp(w), 1)
    H <- H / outer(J, J)
    dimnames(H) <- list(free, free)
    H
}

# ---- The fitted object -----------------------------------------------------

# A warning of class "kestrelbannerConvergenceWarning" where nlminb stopped
# short of a maximum, with its code and message as `convergence` and
# `optimiser`, so that code can tell it from other warnings by class.
latentWarnConvergence <- function(found) {
    if (found$convergence == 0L) return(invisible(NULL))
    warning(structure(class = c("kestrelbannerConvergenceWarning", "warning",
                                "condition"),
        list(message = paste0("gevLatentFit did not converge (nlminb: ",
                              found$message, ", after ", found$iterations,
                              " iterations); the estimates are the last point ",
                              "of the search: give better 'start' values or ",
                              "raise 'control$iter.max'"),
             call = NULL, convergence = found$convergence,
             optimiser = found$message)))
}

# The search holds each sill and range within latentLogBound of its start
# on the log scale (latentMaximise's box, twenty orders of magnitude): one
# that ends there is where the box put it, not where the marginal has its
# maximum, and a warning of class "kestrelbannerBoundaryWarning" says so,
# with the values as `parameters`.
latentLogBound <- 23

latentWarnBounds <- function(start, found) {
    logged <- found$free[grepl("\\.(sill|range)$", found$free)]
    reach <- abs(log(found$theta[logged] / start[logged]))
    atBound <- found$theta[logged][reach >= latentLogBound * (1 - 1e-8)]
    if (!length(atBound)) return(invisible(NULL))
    fitWarning("kestrelbannerBoundaryWarning",
               "gevLatentFit: ", paste0("'", names(atBound), "' = ", format(atBound),
                                        collapse = "; "),
               " at the bound of the search (", latentLogBound, " on the log scale ",
               "about its start): the marginal has no maximum inside it; hold it ",
               "with 'fixed', give another 'start' or drop the process from 'latent'",
               fields = list(parameters = atBound))
}

latentFitObject <- function(problem, found, call) {
    latentWarnConvergence(found)
    final <- latentMarginal(problem, found$theta)
    if (is.null(final$mode))
        kbStop("the Laplace marginal cannot be evaluated at the estimates: ",
               latentFailures[[final$reason]])
    sandwich <- if (!is.null(found$hessian))
        latentSandwichParts(problem, found$theta, found$free,
                            grepl("\\.(sill|range)$", found$free), final)
    sd <- if (problem$neighbours > 0L)
        latentSparsePosteriorSd(final$model, final$mode, problem$threads) else
        latentPosteriorSd(final$model, final$mode)
    n <- problem$design$nSites
    parts <- latentParts[problem$latent]
    effects <- matrix(final$mode$u, n, length(parts), dimnames = list(NULL, parts))
    sds <- matrix(sd, n, length(parts), dimnames = list(NULL, paste0(parts, ".sd")))
    ranef <- data.frame(effects, sds)[, as.vector(rbind(parts, paste0(parts, ".sd"))),
                                       drop = FALSE]
    # Station names label the rows; two stations may share a name (a
    # truncated one, say), which a data frame's row names may not.
    if (!is.null(colnames(problem$maxima)))
        rownames(ranef) <- make.unique(colnames(problem$maxima))
    structure(list(coefficients = found$theta, logLik = final$value,
                   free = found$free, information = found$hessian,
                   sandwich = sandwich,
                   ranef = ranef, trend = final$model$trend,
                   maxima = problem$maxima,
                   nobs = sum(!is.na(problem$maxima)),
                   nSites = n, nBlocks = nrow(problem$maxima),
                   latent = parts, correlation = problem$correlation,
                   neighbours = problem$neighbours,
                   design = problem$design, convergence = found$convergence,
                   message = found$message, iterations = found$iterations,
                   evaluations = found$evaluations, call = call),
              class = "gevLatentFit")
}
