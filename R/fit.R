# Gaussian maximum-likelihood estimation of a covariance model.
#
# With z the observations at n sites, 1 a vector of ones, R the sites'
# correlation matrix under the model and S their covariance matrix,
#   l = -n/2 log(2 pi) - 1/2 log|S| - 1/2 (z - m 1)' S^-1 (z - m 1).
# With no nugget or an estimated one, S = sill V with V = R + ratio I and
# ratio = nugget / sill. For a given V, l is largest at the generalised
# least-squares mean m = 1'V^-1 z / 1'V^-1 1 and at
# sill = (z - m 1)' V^-1 (z - m 1) / n, which leave the profile
#   l = -n/2 (log(2 pi) + 1 + log(sill)) - 1/2 log|V|
# to maximise over the range, the shape parameters and the ratio. A fixed
# positive nugget does not scale with the sill (S = sill R + nugget I), so
# the sill is searched too and only the mean is profiled out.
#
# Each evaluation builds the matrix from the library (upper triangle only),
# factors it once, and takes log|S| from the factor's diagonal and the
# quadratic forms from triangular solves.

krigingFit <- function(obs, coords, model = "whittleMatern", smooth = NULL,
                       smooth2 = NULL, nugget = FALSE, mean = NULL,
                       start = NULL, control = list()) {
    call <- match.call()
    # Spatial points become a matrix that keeps their CRS, which predict()
    # checks the locations against.
    coords <- siteInput(coords)
    obs <- siteValues(obs, nrow(coords))
    problem <- fitProblem(obs, coords, model, smooth, smooth2, nugget, mean)
    control <- fitControl(control)
    scales <- searchScales(problem)
    start <- startValues(problem, scales, start)
    found <- maximiseLikelihood(problem, scales, start, control)
    fitObject(problem, found, start, call)
}

# The checked problem: data, model, what is fixed and what is estimated.
fitProblem <- function(obs, coords, model, smooth, smooth2, nugget, mean) {
    code <- modelCode(model)
    name <- names(kbModelCodes)[code]
    nDims <- ncol(coords)
    bounds <- shapeBounds(name, nDims)
    if (!is.null(smooth)) smooth <- finiteScalar(smooth, "smooth")
    if (name == "caugen") {
        if (!is.null(smooth2)) smooth2 <- finiteScalar(smooth2, "smooth2")
    } else if (!is.null(smooth2)) {
        kbStop("'smooth2' is a parameter of model 'caugen' only; leave it NULL ",
               "for model '", name, "'")
    }
    # The fixed shape parameters must be admissible; 1 stands in for the
    # others, which are searched within their bounds.
    checkModelParameters(code, nDims, 1, 1, if (is.null(smooth)) 1 else smooth,
                         if (is.null(smooth2)) 1 else smooth2)
    nugget <- nuggetSetting(nugget)
    mean <- optionalMean(mean)
    checkDistinctSites(coords, if (nugget$kind == "estimated") 1 else nugget$value)
    spread <- if (is.null(mean)) obs - base::mean(obs) else obs - mean
    if (all(spread == 0))
        kbStop("'obs' ", if (is.null(mean)) "are all equal" else
               "all equal 'mean'", ": there is no variation to fit")
    problem <- list(obs = obs, coords = coords, code = code, name = name,
                    nDims = nDims, bounds = bounds, smooth = smooth,
                    smooth2 = smooth2, nugget = nugget, mean = mean,
                    profiled = nugget$kind != "fixed",
                    variance = base::mean(spread * spread))
    # The sill and the mean count once each, searched or profiled.
    problem$df <- length(searchNames(problem)) + problem$profiled + is.null(mean)
    if (nrow(coords) <= problem$df)
        kbStop("'coords' has ", nrow(coords), " site(s); estimating ",
               problem$df, " parameters needs more sites than that")
    problem
}

# nugget = FALSE (none), TRUE (estimated) or a fixed variance; a fixed 0 is
# no nugget, and then the sill is profiled out.
nuggetSetting <- function(nugget) {
    if (is.logical(nugget)) {
        nugget <- flag(nugget, "nugget")
        return(list(kind = if (nugget) "estimated" else "none", value = 0))
    }
    if (!is.numeric(nugget) || length(nugget) != 1L || !is.finite(nugget) ||
        nugget < 0)
        kbStop("'nugget' must be FALSE (no nugget), TRUE (estimated) or a ",
               "single number >= 0 (fixed)")
    value <- as.double(nugget)
    list(kind = if (value > 0) "fixed" else "none", value = value)
}

# Shape values to start from when the caller gives none: the exponential's
# smoothness class for the Matern and powered exponential, a Cauchy that
# decays like a power, one above the Bessel model's bound.
defaultShape <- function(name, bounds) {
    list(smooth = if (name == "bessel") bounds$smooth$lower + 1 else 1,
         smooth2 = 1)
}

# The parameters the search moves: always the range; a shape parameter that
# is not fixed; the nugget-to-sill ratio when the nugget is estimated, or the
# sill when a fixed nugget keeps it from being profiled.
searchNames <- function(problem) {
    c("range",
      if (is.null(problem$smooth)) "smooth",
      if (problem$name == "caugen" && is.null(problem$smooth2)) "smooth2",
      if (problem$nugget$kind == "estimated") "ratio",
      if (!problem$profiled) "sill")
}

# The map of each searched parameter to the real line: the log for one that
# is positive, a logistic for one bounded on both sides, the log of the
# excess over the bound for one bounded below only.
searchScales <- function(problem) {
    scales <- lapply(searchNames(problem), function(name) {
        if (!name %in% c("smooth", "smooth2")) return(positiveScale)
        bounds <- problem$bounds[[name]]
        if (is.finite(bounds$upper)) boundedScale(bounds$lower, bounds$upper)
        else lowerBoundedScale(bounds$lower)
    })
    names(scales) <- searchNames(problem)
    scales
}

positiveScale <- list(toReal = log, fromReal = exp, lower = 0, upper = Inf)

boundedScale <- function(lower, upper)
    list(toReal = function(x) qlogis((x - lower) / (upper - lower)),
         fromReal = function(t) lower + (upper - lower) * plogis(t),
         lower = lower, upper = upper)

lowerBoundedScale <- function(lower)
    list(toReal = function(x) log(x - lower),
         fromReal = function(t) lower + exp(t),
         lower = lower, upper = Inf)

toReal <- function(values, scales)
    vapply(names(scales), function(name) scales[[name]]$toReal(values[[name]]), 0)

fromReal <- function(point, scales) {
    values <- lapply(seq_along(scales), function(k) scales[[k]]$fromReal(point[[k]]))
    names(values) <- names(scales)
    values
}

# The log-likelihood at one set of parameters (a list with range, the
# searched shapes, and ratio or sill), with the profiled sill and mean; NULL
# where the model cannot be evaluated or its matrix cannot be factored.
logLikelihood <- function(problem, values) {
    # exp() of a far point of the search overflows to Inf or underflows to 0,
    # which the library would reject.
    positive <- unlist(values[intersect(names(values), c("range", "sill"))])
    if (!all(is.finite(unlist(values))) || any(positive <= 0)) return(NULL)
    n <- length(problem$obs)
    model <- list(code = problem$code, name = problem$name,
                  nDims = problem$nDims,
                  sill = if (problem$profiled) 1 else values$sill,
                  range = values$range,
                  smooth = shapeValue(problem, values, "smooth"),
                  smooth2 = if (problem$name == "caugen")
                                shapeValue(problem, values, "smooth2") else 0)
    ratio <- if (problem$nugget$kind == "estimated") values$ratio else 0
    diagonal <- if (problem$profiled) ratio else problem$nugget$value
    factor <- feasibleFactor(model, problem$coords, diagonal)
    if (is.null(factor)) return(NULL)
    if (is.null(problem$mean)) {
        gls <- glsMean(factor, problem$obs)
        mean <- gls$mean
        residual <- gls$whitened - mean * gls$ones
    } else {
        mean <- problem$mean
        residual <- backsolve(factor, problem$obs - mean, transpose = TRUE)
    }
    quadratic <- sum(residual * residual)
    halfLogDet <- sum(log(diag(factor)))
    if (problem$profiled) {
        sill <- quadratic / n
        logLik <- -n / 2 * (log(2 * pi) + 1 + log(sill)) - halfLogDet
        nugget <- ratio * sill
    } else {
        sill <- values$sill
        logLik <- -n / 2 * log(2 * pi) - halfLogDet - quadratic / 2
        nugget <- problem$nugget$value
    }
    if (!is.finite(logLik)) return(NULL)
    list(logLik = logLik, sill = sill, range = values$range,
         smooth = model$smooth,
         smooth2 = if (problem$name == "caugen") model$smooth2,
         nugget = nugget, mean = mean)
}

shapeValue <- function(problem, values, name)
    if (is.null(problem[[name]])) values[[name]] else problem[[name]]

# The upper Cholesky factor, or NULL where the search must not go: where the
# model gives non-finite covariances or only imprecise ones (R's Bessel
# functions warn that they lost precision, at large smooth), where the matrix
# is not positive definite, and where it is too close to singular for
# kriging to trust (factorSites()'s bound, so that every fit can be
# predicted from).
feasibleFactor <- function(model, coords, diagonal) {
    imprecise <- FALSE
    cov <- withCallingHandlers(
        tryCatch(siteCovariance(model, coords, diagonal),
                 kestrelbannerNonFinite = function(e) NULL),
        warning = function(w) {
            imprecise <<- TRUE
            invokeRestart("muffleWarning")
        })
    if (is.null(cov) || imprecise) return(NULL)
    cholesky <- choleskyFactor(cov)
    if (cholesky$rcond < rcondBound) return(NULL)
    cholesky$factor
}

# Optimiser settings, merged with the defaults: reltol and maxit for nlminb
# and Nelder-Mead (two or more searched parameters), tol for optimize (the
# range alone, on the log scale), trace passed to both.
fitControl <- function(control) {
    defaults <- list(maxit = 1000, reltol = 1e-10, tol = 1e-7, trace = 0)
    if (!is.list(control))
        kbStop("'control' must be a list")
    if (length(control) &&
        (is.null(names(control)) || any(names(control) == "")))
        kbStop("'control' must be a list with named elements")
    unknown <- setdiff(names(control), names(defaults))
    if (length(unknown))
        kbStop("'control' has unknown element(s) ",
               paste0("'", unknown, "'", collapse = ", "), "; the known ones are ",
               paste0("'", names(defaults), "'", collapse = ", "))
    control <- utils::modifyList(defaults, control)
    countOrNull(control$maxit, "control$maxit")
    for (name in c("reltol", "tol"))
        if (nonNegativeScalar(control[[name]], paste0("control$", name)) == 0)
            kbStop("'control$", name, "' must be positive")
    nonNegativeScalar(control$trace, "control$trace")
    control
}

# Starting values on the parameters' own scales: the caller's, and for the
# range and the nugget ratio the best point of a small grid (ranges from a
# hundredth of the sites' extent to the whole of it, nuggets from 1 % of the
# sill to as much as it), so that the search starts near the data.
startValues <- function(problem, scales, start) {
    start <- checkStart(problem, start)
    shapes <- defaultShape(problem$name, problem$bounds)
    extent <- sqrt(sum(apply(problem$coords, 2L, function(x) diff(range(x)))^2))
    sill <- if (!is.null(start$sill)) start$sill else if (problem$profiled)
        problem$variance else max(problem$variance - problem$nugget$value,
                                  problem$variance / 10)
    fixed <- list(smooth = if (is.null(start$smooth)) shapes$smooth else start$smooth,
                  smooth2 = if (is.null(start$smooth2)) shapes$smooth2 else start$smooth2,
                  sill = sill)
    if (!is.null(start$nugget)) fixed$ratio <- start$nugget / sill
    candidates <- list(range = if (is.null(start$range))
                           extent * c(0.01, 0.03, 0.1, 0.3, 1) else start$range,
                       ratio = if (problem$nugget$kind != "estimated") 0 else
                           if (is.null(fixed$ratio)) c(0.01, 0.1, 1) else fixed$ratio)
    grid <- expand.grid(range = candidates$range, ratio = candidates$ratio)
    best <- NULL
    for (k in seq_len(nrow(grid))) {
        values <- c(fixed, list(range = grid$range[[k]], ratio = grid$ratio[[k]]))
        at <- logLikelihood(problem, values)
        if (!is.null(at) && (is.null(best) || at$logLik > best$logLik))
            best <- list(logLik = at$logLik, values = values)
    }
    if (is.null(best))
        kbStop("the likelihood of model '", problem$name, "' cannot be ",
               "evaluated at the starting values (the sites' covariance matrix ",
               "is singular or not finite there); give other values in 'start'",
               if (problem$nugget$kind == "none") ", or a nugget")
    best$values[names(scales)]
}

# The caller's starting values: a named numeric vector or list, with names
# among the estimated parameters, each inside its region.
checkStart <- function(problem, start) {
    if (is.null(start)) return(list())
    if (is.list(start) && all(vapply(start, function(x) is.numeric(x) &&
                                                   length(x) == 1L, TRUE)))
        start <- unlist(start)
    if (!is.numeric(start) || is.null(names(start)) || any(names(start) == "") ||
        anyDuplicated(names(start)))
        kbStop("'start' must be NULL or a numeric vector (or list) of single ",
               "numbers with distinct names")
    if (!all(is.finite(start)))
        kbStop("'start' must hold finite values only")
    allowed <- c("sill", "range",
                 if (is.null(problem$smooth)) "smooth",
                 if (problem$name == "caugen" && is.null(problem$smooth2)) "smooth2",
                 if (problem$nugget$kind == "estimated") "nugget")
    extra <- setdiff(names(start), allowed)
    if (length(extra))
        kbStop("'start' names ", paste0("'", extra, "'", collapse = ", "),
               ", which ", if (length(extra) == 1L) "is" else "are",
               " not estimated here; it may name ",
               paste0("'", allowed, "'", collapse = ", "))
    for (name in intersect(names(start), c("sill", "range", "nugget")))
        if (start[[name]] <= 0)
            kbStop("'start' ", name, " must be positive")
    for (name in intersect(names(start), c("smooth", "smooth2"))) {
        bounds <- problem$bounds[[name]]
        if (start[[name]] <= bounds$lower || start[[name]] >= bounds$upper)
            kbStop(sprintf("'start' %s must lie strictly between %g and %g for model '%s'",
                           name, bounds$lower, bounds$upper, problem$name))
    }
    as.list(start)
}

# The search: optimize() on the log range when it is the only parameter,
# else nlminb, with Nelder-Mead after it where it reports no convergence.
# Points where the likelihood cannot be evaluated count as infinitely bad.
#
# An estimated nugget may have its maximum at 0, its lower bound, which the
# log-ratio scale puts at minus infinity: the search would halve the ratio
# step after step without end (over a hundred evaluations on the SIC97
# rainfall data). Once the ratio falls below ratioFloor, the nugget-free
# profile is maximised from there instead, and kept where the likelihood
# does not rise as the nugget leaves 0 (its slope there is not positive);
# otherwise the interior search resumes where it stopped.
ratioFloor <- 1e-3

maximiseLikelihood <- function(problem, scales, start, control) {
    evaluations <- 0L
    counted <- function(problem, scales, watch = FALSE) {
        worst <- if (length(scales) == 1L) .Machine$double.xmax else Inf
        function(point) {
            evaluations <<- evaluations + 1L
            values <- fromReal(point, scales)
            if (watch && isTRUE(values$ratio < ratioFloor))
                kbError("kestrelbannerNuggetBound", "the nugget nears 0",
                        fields = list(point = point))
            at <- logLikelihood(problem, values)
            if (is.null(at)) worst else -at$logLik
        }
    }
    origin <- toReal(start, scales)
    watch <- problem$nugget$kind == "estimated"
    found <- tryCatch(searchMaximum(counted(problem, scales, watch), origin,
                                    control),
                      kestrelbannerNuggetBound = function(e) e$point)
    if (!is.list(found)) {
        found <- nuggetFreeMaximum(problem, scales, found, control, counted)
        if (is.null(found$best))
            found <- searchMaximum(counted(problem, scales), found$point,
                                   control)
    }
    if (is.null(found$best))
        found$best <- logLikelihood(problem, fromReal(found$point, scales))
    if (found$convergence != 0L)
        warning("krigingFit: ", found$message, "; the estimates may not be ",
                "the maximum", call. = FALSE)
    c(found[c("best", "convergence", "message")], evaluations = evaluations)
}

# One search from `origin` on the real line: list(point, convergence,
# message).
searchMaximum <- function(objective, origin, control) {
    if (length(origin) == 1L) {
        # Three decades either side of the starting range.
        interval <- origin + c(-1, 1) * log(1000)
        found <- stats::optimize(objective, interval, tol = control$tol)
        onEdge <- min(abs(found$minimum - interval)) < 10 * control$tol
        return(list(point = found$minimum, convergence = as.integer(onEdge),
                    message = if (onEdge)
                        "the range is at the edge of the search interval"))
    }
    # PORT's quasi-Newton search (nlminb) needs a third of the evaluations
    # Nelder-Mead takes to the same maximum; Nelder-Mead takes over only
    # where it stops short (a singular or false convergence on a ridge of
    # the likelihood).
    found <- stats::nlminb(origin, objective,
                           control = list(rel.tol = control$reltol,
                                          eval.max = control$maxit,
                                          iter.max = control$maxit,
                                          trace = control$trace))
    if (found$convergence == 0L)
        return(list(point = found$par, convergence = 0L, message = NULL))
    settings <- list(maxit = control$maxit, reltol = control$reltol,
                     trace = control$trace)
    polished <- stats::optim(found$par, objective, method = "Nelder-Mead",
                             control = settings)
    list(point = polished$par, convergence = polished$convergence,
         message = if (polished$convergence == 1L)
             "Nelder-Mead reached 'control$maxit' iterations")
}

# The maximum with no nugget, searched from `point` (where the interior
# search stopped) without its ratio: list(best, convergence, message) where
# the likelihood does not rise into positive nuggets there, else
# list(best = NULL, point) to resume the interior search from.
nuggetFreeMaximum <- function(problem, scales, point, control, counted) {
    resume <- list(best = NULL, point = point)
    free <- problem
    free$nugget <- list(kind = "none", value = 0)
    freeScales <- scales[names(scales) != "ratio"]
    if (is.null(logLikelihood(free, fromReal(point[names(scales) != "ratio"],
                                              freeScales))))
        return(resume)
    found <- searchMaximum(counted(free, freeScales),
                           point[names(scales) != "ratio"], control)
    values <- fromReal(found$point, freeScales)
    best <- logLikelihood(free, values)
    if (is.null(best) || nuggetSlope(free, values) > 0) return(resume)
    list(best = best, convergence = found$convergence,
         message = found$message)
}

# The slope of the profile log-likelihood in the nugget-to-sill ratio at
# ratio 0: with V the correlation matrix, r the residual from the
# generalised least-squares mean and n sites,
#   dl/dratio = n/2 r'V^-2 r / r'V^-1 r - 1/2 tr(V^-1)
# (the mean and the sill are at their maxima, so their own change adds
# nothing).
nuggetSlope <- function(free, values) {
    model <- list(code = free$code, name = free$name, nDims = free$nDims,
                  sill = 1, range = values$range,
                  smooth = shapeValue(free, values, "smooth"),
                  smooth2 = if (free$name == "caugen")
                                shapeValue(free, values, "smooth2") else 0)
    factor <- feasibleFactor(model, free$coords, 0)
    mean <- if (is.null(free$mean)) glsMean(factor, free$obs)$mean else free$mean
    whitened <- backsolve(factor, free$obs - mean, transpose = TRUE)
    solved <- backsolve(factor, whitened)
    n <- length(free$obs)
    n / 2 * sum(solved * solved) / sum(whitened * whitened) -
        sum(chol2inv(factor)[seq(1, n * n, by = n + 1)]) / 2
}

fitObject <- function(problem, found, start, call) {
    best <- found$best
    coefficients <- c(sill = best$sill, range = best$range,
                      smooth = best$smooth, smooth2 = best$smooth2,
                      nugget = best$nugget, mean = best$mean)
    how <- c(sill = if (problem$profiled) "profiled" else "estimated",
             range = "estimated",
             smooth = if (is.null(problem$smooth)) "estimated" else "fixed",
             smooth2 = if (problem$name == "caugen")
                           if (is.null(problem$smooth2)) "estimated" else "fixed",
             nugget = switch(problem$nugget$kind, none = "none",
                             estimated = "estimated", fixed = "fixed"),
             mean = if (is.null(problem$mean)) "profiled" else "fixed")
    structure(list(coefficients = coefficients, how = how,
                   logLik = best$logLik, df = problem$df,
                   nobs = length(problem$obs), obs = problem$obs,
                   coords = problem$coords, model = problem$name,
                   nDims = problem$nDims, start = unlist(start),
                   convergence = found$convergence, message = found$message,
                   evaluations = found$evaluations, call = call),
              class = "krigingFit")
}

# The fitted covariance model, checked as krigingPredict checks it.
fittedModel <- function(fit) {
    p <- fit$coefficients
    covarianceModel(fit$model, fit$nDims, p[["sill"]], p[["range"]],
                    p[["smooth"]], if (fit$model == "caugen") p[["smooth2"]])
}
