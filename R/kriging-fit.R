# Gaussian maximum-likelihood (or restricted maximum-likelihood)
# estimation of a covariance model and of a linear trend.
#
# With z the observations at n sites, X the trend's n x p design (a column
# of ones for a constant mean), R the sites' correlation matrix under the
# model and S their covariance matrix,
#   l = -n/2 log(2 pi) - 1/2 log|S| - 1/2 (z - X b)' S^-1 (z - X b).
# With no nugget or an estimated one, S = sill V with V = R + ratio I and
# ratio = nugget / sill. For a given V, l is largest at the generalised
# least-squares trend b = (X'V^-1 X)^-1 X'V^-1 z and at
# sill = (z - X b)' V^-1 (z - X b) / n, which leave the profile
#   l = -n/2 (log(2 pi) + 1 + log(sill)) - 1/2 log|V|
# to maximise over the range, the shape parameters and the ratio. A fixed
# positive nugget does not scale with the sill (S = sill R + nugget I), so
# the sill is searched too and only the trend is profiled out.
#
# REML maximises the likelihood of n - p error contrasts instead,
#   lR = -(n - p)/2 log(2 pi) - 1/2 log|S| - 1/2 log|X'S^-1 X|
#        - 1/2 (z - X b)' S^-1 (z - X b),
# (without the constant 1/2 log|X'X|), whose sill profile is
#   lR = -(n - p)/2 (log(2 pi) + 1 + log(sill)) - 1/2 log|V|
#        - 1/2 log|X'V^-1 X|,  sill = (z - X b)' V^-1 (z - X b) / (n - p).
# It removes ML's downward bias of the sill at small n. With a known mean
# (p = 0) the two are the same.
#
# A geometric anisotropy, fixed or estimated, maps the coordinates before
# the correlations (R/kriging-anisotropy.R); the trend sees them as they are.
#
# Each evaluation builds the matrix from the library (upper triangle only),
# factors it once, and takes log|S| from the factor's diagonal and the
# quadratic forms from triangular solves.

krigingFit <- function(obs, coords, model = "whittleMatern", smooth = NULL,
                       smooth2 = NULL, nugget = FALSE, mean = NULL,
                       start = NULL, control = list(), trend = ~ 1,
                       data = NULL, method = c("ML", "REML"),
                       anisotropy = NULL, fixed = NULL) {
    call <- match.call()
    requireArguments(c("obs", "coords"))
    method <- fitMethod(method)
    held <- heldValues(fixed, list(smooth = smooth, smooth2 = smooth2,
                                   nugget = nugget, mean = mean,
                                   anisotropy = anisotropy))
    smooth <- held$smooth
    smooth2 <- held$smooth2
    nugget <- held$nugget
    mean <- held$mean
    anisotropy <- held$anisotropy
    siteCovariates <- spatialAttributes(coords)
    # Spatial points become a matrix that keeps their CRS, which predict()
    # checks the locations against.
    coords <- siteInput(coords)
    obs <- siteValues(obs, nrow(coords))
    design <- siteTrend(trend, optionalMean(mean), coords, data, siteCovariates)
    problem <- fitProblem(obs, coords, model, smooth, smooth2, nugget, mean,
                          design, method, anisotropy)
    control <- fitControl(control)
    scales <- searchScales(problem)
    start <- startValues(problem, scales, start)
    found <- bestOfStarts(problem, scales, start, control)
    fitConvergenceWarning("krigingFit", found)
    atBound <- boundParameters(problem, scales, found, control)
    fitBoundaryWarning("krigingFit", atBound)
    fit <- fitObject(problem, found, start, call)
    fit$atBound <- atBound
    fit$control <- control
    fit
}

# krigingFit's `fixed`, a named list, merged with the by-value arguments
# that say the same (smooth = 1 is fixed = list(smooth = 1)); an
# anisotropy is held by its angle and ratio together. Saying one thing
# both ways is an error, as is a parameter that the fit cannot hold (the
# sill and the range, which the likelihood is maximised over in closed
# form or along its only search direction).
heldValues <- function(fixed, byValue) {
    if (is.null(fixed) || !length(fixed)) return(byValue)
    holdable <- stats::setNames(rep(list(fitUnbounded()), 6L),
                                c("smooth", "smooth2", "nugget", "mean",
                                  "angle", "ratio"))
    cannot <- intersect(names(fixed), c("sill", "range"))
    if (length(cannot))
        kbStop("'fixed' names ", paste0("'", cannot, "'", collapse = ", "),
               ": krigingFit estimates the sill and the range always ",
               "(give a start instead)")
    fixed <- fitNamedValues(fixed, holdable, "fixed")
    anisotropic <- intersect(names(fixed), c("angle", "ratio"))
    if (length(anisotropic) == 1L)
        kbStop("'fixed' holds '", anisotropic, "' alone; an anisotropy is ",
               "held by its angle and ratio together")
    if (length(anisotropic)) {
        fixed$anisotropy <- c(fixed$angle, fixed$ratio)
        fixed$angle <- fixed$ratio <- NULL
    }
    for (name in names(fixed)) {
        given <- byValue[[name]]
        if (!is.null(given) && !identical(given, FALSE))
            kbStop("'", name, "' is given both as an argument and in 'fixed'; ",
                   "give it once")
        byValue[[name]] <- fixed[[name]]
    }
    byValue
}

# The checked problem: data, model, what is fixed and what is estimated.
fitProblem <- function(obs, coords, model, smooth, smooth2, nugget, mean,
                       design = NULL, method = "ML", anisotropy = NULL) {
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
    anisotropy <- fitAnisotropy(anisotropy, nDims)
    if (is.null(mean) && is.null(design)) design <- trendDesign(~ 1, coords)
    checkDistinctSites(coords, if (nugget$kind == "estimated") 1 else nugget$value)
    spread <- if (!is.null(mean)) obs - mean else if (design$constant)
        obs - base::mean(obs) else qr.resid(qr(design$matrix), obs)
    p <- if (is.null(mean)) ncol(design$matrix) else 0L
    problem <- list(obs = obs, coords = coords, code = code, name = name,
                    nDims = nDims, bounds = bounds, smooth = smooth,
                    smooth2 = smooth2, nugget = nugget, mean = mean,
                    design = design, trendColumns = p, method = method,
                    anisotropy = anisotropy,
                    # The correlations' site pairs, where they are fixed.
                    mapped = if (!identical(anisotropy, TRUE))
                        sitePairs(anisotropicCoordinates(coords, anisotropy)),
                    profiled = nugget$kind != "fixed",
                    variance = base::mean(spread * spread))
    # The sill counts once, searched or profiled, and each trend
    # coefficient once.
    problem$df <- length(searchNames(problem)) + problem$profiled + p
    # Too few sites first: one site is also "all equal".
    if (nrow(coords) <= problem$df)
        kbStop("'coords' has ", nrow(coords), " site(s); estimating ",
               problem$df, " parameters needs at least ", problem$df + 1L,
               " sites")
    # A least-squares residual is never exactly 0: rounding leaves a trace.
    exact <- !is.null(mean) || design$constant
    if (all(abs(spread) <= if (exact) 0 else 1e-12 * max(abs(obs))))
        kbStop("'obs' ", if (!is.null(mean)) "all equal 'mean'" else
               if (design$constant) "are all equal" else "follow 'trend' exactly",
               ": there is no variation to fit")
    problem
}

# "ML" (the default, the first of the formals' choices) or "REML".
fitMethod <- function(method) {
    if (identical(method, c("ML", "REML"))) return("ML")
    if (!is.character(method) || length(method) != 1L ||
        !method %in% c("ML", "REML"))
        kbStop("'method' must be \"ML\" or \"REML\"")
    method
}

# anisotropy = NULL (isotropic), c(angle, ratio) (fixed) or TRUE (both
# estimated), in the plane only.
fitAnisotropy <- function(anisotropy, nDims) {
    if (!isTRUE(anisotropy)) return(anisotropySetting(anisotropy, nDims))
    if (nDims != 2L)
        kbStop("'anisotropy' is for coordinates in 2 dimensions; 'coords' ",
               "has ", nDims)
    TRUE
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
      if (!problem$profiled) "sill",
      if (isTRUE(problem$anisotropy)) c("angle", "anisotropyRatio"))
}

# The searched parameters' table (R/fitting-parameters.R maps each to the
# real line): the shapes' bounds are the model's; the nugget-to-sill ratio
# may be 0 (no nugget), a closed bound the search can reach; the range, the
# sill and the anisotropy's ratio are positive; the likelihood is periodic
# in the angle, which needs no bounds.
searchScales <- function(problem) {
    names <- searchNames(problem)
    bounds <- lapply(names, function(name)
        switch(name, smooth = , smooth2 = problem$bounds[[name]],
               ratio = bounds(0, Inf, says = "must not be negative"),
               angle = fitUnbounded(),
               positiveBounds()))
    fitParameterTable(stats::setNames(bounds, names))
}

# The parameters a caller may start from, by the names of coef(), with
# their bounds; `nugget` and `ratio` are the nugget's variance and the
# anisotropy's minor-to-major ratio, as coef() gives them.
startTable <- function(problem) {
    names <- c("sill", "range",
               if (is.null(problem$smooth)) "smooth",
               if (problem$name == "caugen" && is.null(problem$smooth2)) "smooth2",
               if (problem$nugget$kind == "estimated") "nugget",
               if (isTRUE(problem$anisotropy)) c("angle", "ratio"))
    stats::setNames(lapply(names, function(name)
        switch(name, smooth = , smooth2 = problem$bounds[[name]],
               nugget = bounds(0, Inf, says = "must not be negative"),
               angle = fitUnbounded(),
               positiveBounds())), names)
}

# The log-likelihood at one set of parameters (a list with range, the
# searched shapes, and ratio or sill), with the profiled sill and mean; NULL
# where the model cannot be evaluated or its matrix cannot be factored.
logLikelihood <- function(problem, values) {
    # exp() of a far point of the search overflows to Inf or underflows to 0,
    # which the library would reject.
    positive <- unlist(values[intersect(names(values),
                                        c("range", "sill", "anisotropyRatio"))])
    if (!all(is.finite(unlist(values))) || any(positive <= 0)) return(NULL)
    n <- length(problem$obs)
    model <- searchModel(problem, values,
                         sill = if (problem$profiled) 1 else values$sill)
    ratio <- if (problem$nugget$kind == "estimated") values$ratio else 0
    diagonal <- if (problem$profiled) ratio else problem$nugget$value
    factor <- feasibleFactor(model, correlationCoordinates(problem, values),
                             diagonal)
    if (is.null(factor)) return(NULL)
    trend <- NULL
    if (is.null(problem$mean)) {
        gls <- glsTrend(factor, problem$obs, problem$design$matrix)
        if (is.null(gls)) return(NULL)
        trend <- gls$coefficients
        residual <- gls$residual
    } else {
        residual <- backsolve(factor, problem$obs - problem$mean, transpose = TRUE)
    }
    quadratic <- sum(residual * residual)
    halfLogDet <- sum(log(diag(factor)))
    # REML's contrasts: n - p of them, and the trend's own determinant.
    reml <- problem$method == "REML" && problem$trendColumns > 0L
    m <- if (reml) n - problem$trendColumns else n
    if (reml) halfLogDet <- halfLogDet + gls$logDetGram / 2
    if (problem$profiled) {
        sill <- quadratic / m
        logLik <- -m / 2 * (log(2 * pi) + 1 + log(sill)) - halfLogDet
        nugget <- ratio * sill
    } else {
        sill <- values$sill
        logLik <- -m / 2 * log(2 * pi) - halfLogDet - quadratic / 2
        nugget <- problem$nugget$value
    }
    if (!is.finite(logLik)) return(NULL)
    list(logLik = logLik, sill = sill, range = values$range,
         smooth = model$smooth,
         smooth2 = if (problem$name == "caugen") model$smooth2,
         nugget = nugget, trend = trend,
         anisotropy = if (isTRUE(problem$anisotropy))
             c(angle = values$angle, ratio = values$anisotropyRatio))
}

# The coordinates the correlations see at `values` (as sitePairs() where
# they are fixed).
correlationCoordinates <- function(problem, values) {
    if (!isTRUE(problem$anisotropy)) return(problem$mapped)
    anisotropicCoordinates(problem$coords,
                           c(values$angle, values$anisotropyRatio))
}

# The covariance model at a point of the search, with the given sill (1 for
# the correlations of a profiled sill).
searchModel <- function(problem, values, sill)
    list(code = problem$code, name = problem$name, nDims = problem$nDims,
         sill = sill, range = values$range,
         smooth = shapeValue(problem, values, "smooth"),
         smooth2 = if (problem$name == "caugen")
                       shapeValue(problem, values, "smooth2") else 0)

shapeValue <- function(problem, values, name)
    if (is.null(problem[[name]])) values[[name]] else problem[[name]]

# The upper Cholesky factor, or NULL where the search must not go: where the
# model gives non-finite covariances or only imprecise ones (R's Bessel
# functions warn that they lost precision, at large smooth), where the matrix
# is not positive definite, and where it is too close to singular for
# kriging to trust (factorSites()'s bound, so that every fit can be
# predicted from).
feasibleFactor <- function(model, sites, diagonal) {
    imprecise <- FALSE
    cov <- withCallingHandlers(
        tryCatch(siteCovariance(model, sites, diagonal),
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

# Starting values on the parameters' own scales: the caller's, and for the
# range and the nugget ratio the best point of a small grid (ranges from a
# hundredth of the sites' extent to the whole of it, nuggets from 1 % of the
# sill to as much as it), so that the search starts near the data. An
# estimated anisotropy starts at ratio 1/2 in the best of four directions
# (at ratio 1 the angle would have no slope to follow). A start on a
# closed bound is moved inside it.
startValues <- function(problem, scales, start) {
    start <- fitNamedValues(start, startTable(problem), "start")
    best <- gridStart(problem, start)
    if (is.null(best) && length(start))
        fitCheckStart(function(values) gridStart(problem, values)$logLik, start)
    if (is.null(best))
        kbStop("the likelihood of model '", problem$name, "' cannot be ",
               "evaluated at the starting values (the sites' covariance matrix ",
               "is singular or not finite there); give other values in 'start'",
               if (problem$nugget$kind == "none") ", or a nugget")
    fitMoveInside(best$values[names(scales)], scales)
}

# The best start of the grid from the caller's start (a named list, by the
# names of coef()): list(logLik, values), or NULL where no point of it can
# be evaluated.
gridStart <- function(problem, start) {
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
    estimated <- isTRUE(problem$anisotropy)
    if (estimated)
        fixed$anisotropyRatio <- if (is.null(start$ratio)) 0.5 else start$ratio
    grid <- expand.grid(range = candidates$range, ratio = candidates$ratio,
                        angle = if (!estimated) 0 else
                            if (is.null(start$angle)) c(0, 45, 90, 135) else
                                start$angle)
    best <- NULL
    for (k in seq_len(nrow(grid))) {
        values <- c(fixed, list(range = grid$range[[k]], ratio = grid$ratio[[k]],
                                angle = grid$angle[[k]]))
        at <- logLikelihood(problem, values)
        if (!is.null(at) && (is.null(best) || at$logLik > best$logLik))
            best <- list(logLik = at$logLik, values = values)
    }
    best
}

# The searches from the start and from control$starts - 1 points spread
# about it in the range and the searched shapes (R/fitting-optimise.R),
# the best kept: list(best, point, ...) as maximiseLikelihood's, with the
# log-likelihood each start reached.
bestOfStarts <- function(problem, scales, start, control) {
    origin <- fitToReal(start, scales)
    spread <- which(names(scales) %in% c("range", "smooth", "smooth2"))
    origins <- fitSpreadStarts(origin, spread, control$starts)
    fitMultiStart(origins, function(point)
        maximiseLikelihood(problem, scales, point, control))
}

# The search from `origin` (a point on the real line): nlminb, or
# optimize() on the log range when it is the only parameter
# (R/fitting-optimise.R's fitSearch). Points where the likelihood cannot
# be evaluated count as infinitely bad.
#
# An estimated nugget may have its maximum at 0, its lower bound, which the
# log-ratio scale puts at minus infinity: the search would halve the ratio
# step after step without end (over a hundred evaluations on the SIC97
# rainfall data). Once the ratio falls below ratioFloor, the nugget-free
# profile is maximised from there instead, and kept where the likelihood
# does not rise as the nugget leaves 0 (its slope there is not positive);
# otherwise the interior search resumes where it stopped.
ratioFloor <- 1e-3

maximiseLikelihood <- function(problem, scales, origin, control) {
    evaluations <- 0L
    counted <- function(problem, scales, watch = FALSE) {
        function(point) {
            evaluations <<- evaluations + 1L
            values <- fitFromReal(point, scales)
            if (watch && isTRUE(values$ratio < ratioFloor))
                kbError("kestrelbannerNuggetBound", "the nugget nears 0",
                        fields = list(point = point))
            at <- logLikelihood(problem, values)
            if (is.null(at)) Inf else -at$logLik
        }
    }
    watch <- problem$nugget$kind == "estimated"
    found <- tryCatch(fitSearch(counted(problem, scales, watch), origin, control),
                      kestrelbannerNuggetBound = function(e) e$point)
    if (!is.list(found)) {
        found <- nuggetFreeMaximum(problem, scales, found, control, counted)
        if (is.null(found$best))
            found <- fitSearch(counted(problem, scales), found$point, control)
    }
    if (is.null(found$best))
        found$best <- logLikelihood(problem, fitFromReal(found$point, scales))
    names(found$point) <- names(scales)
    found$value <- if (is.null(found$best)) Inf else -found$best$logLik
    c(found[c("best", "point", "value", "convergence", "message", "iterations")],
      evaluations = evaluations)
}

# The maximum with no nugget, searched from `point` (where the interior
# search stopped) without its ratio: list(best, point, convergence,
# message, iterations), the point's ratio -Inf (a nugget of 0), where the
# likelihood does not rise into positive nuggets there, else list(best =
# NULL, point) to resume the interior search from.
nuggetFreeMaximum <- function(problem, scales, point, control, counted) {
    resume <- list(best = NULL, point = point)
    free <- problem
    free$nugget <- list(kind = "none", value = 0)
    others <- names(scales) != "ratio"
    freeScales <- scales[others]
    if (is.null(logLikelihood(free, fitFromReal(point[others], freeScales))))
        return(resume)
    found <- fitSearch(counted(free, freeScales), point[others], control)
    values <- fitFromReal(found$point, freeScales)
    best <- logLikelihood(free, values)
    if (is.null(best) || nuggetSlope(free, values) > 0) return(resume)
    point[others] <- found$point
    point[!others] <- -Inf
    list(best = best, point = point, convergence = found$convergence,
         message = found$message, iterations = found$iterations)
}

# The parameters at a closed bound (R/fitting-optimise.R): the searched
# coordinates that ran towards one, each confirmed by the fit with it held
# there. A named vector of the bound values by the names of coef() (the
# ratio's bound 0 is a nugget of 0).
boundParameters <- function(problem, scales, found, control) {
    near <- fitNearBounds(found$point, scales)
    if (!length(near) || is.null(found$best)) return(near)
    confirmed <- fitConfirmBounds(near, found$best$logLik, function(name, value) {
        held <- heldProblem(problem, name, value)
        heldScales <- scales[names(scales) != name]
        start <- found$point[names(heldScales)]
        if (!all(is.finite(start))) return(NULL)
        found <- maximiseLikelihood(held, heldScales, start, control)
        if (is.null(found$best)) NULL else found$best$logLik
    })
    names(confirmed)[names(confirmed) == "ratio"] <- "nugget"
    confirmed
}

# The problem with searched parameter `name` held at `value`.
heldProblem <- function(problem, name, value) {
    if (name == "ratio") {
        problem$nugget <- list(kind = "none", value = 0)
    } else if (name %in% c("smooth", "smooth2")) {
        problem[[name]] <- value
    }
    problem
}

# The slope of the profile log-likelihood in the nugget-to-sill ratio at
# ratio 0: with V the correlation matrix, r the residual from the
# generalised least-squares trend and n sites,
#   dl/dratio = n/2 r'V^-2 r / r'V^-1 r - 1/2 tr(V^-1)
# (the trend and the sill are at their maxima, so their own change adds
# nothing). REML's has n - p for n and tr(P) for tr(V^-1), with
#   P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
#   tr(P) = tr(V^-1) - tr((X'V^-1 X)^-1 (V^-1 X)'(V^-1 X)).
nuggetSlope <- function(free, values) {
    factor <- feasibleFactor(searchModel(free, values, sill = 1),
                             correlationCoordinates(free, values), 0)
    n <- length(free$obs)
    trace <- sum(chol2inv(factor)[seq(1, n * n, by = n + 1)])
    if (is.null(free$mean)) {
        gls <- glsTrend(factor, free$obs, free$design$matrix)
        whitened <- gls$residual
    } else {
        whitened <- backsolve(factor, free$obs - free$mean, transpose = TRUE)
    }
    solved <- backsolve(factor, whitened)
    m <- n
    if (free$method == "REML" && free$trendColumns > 0L) {
        m <- n - free$trendColumns
        solvedDesign <- backsolve(factor, gls$white)
        inner <- crossprod(solvedDesign)
        trace <- trace - if (is.null(gls$gramFactor)) inner[[1L]] / gls$gram else
            sum(diag(chol2inv(gls$gramFactor) %*% inner))
    }
    m / 2 * sum(solved * solved) / sum(whitened * whitened) - trace / 2
}

fitObject <- function(problem, found, start, call) {
    best <- found$best
    anisotropy <- if (isTRUE(problem$anisotropy)) {
        normal <- normalAnisotropy(best$anisotropy[["angle"]],
                                   best$anisotropy[["ratio"]], best$range)
        best$range <- normal$range
        c(angle = normal$angle, ratio = normal$ratio)
    } else problem$anisotropy
    trend <- if (!is.null(best$trend))
        stats::setNames(best$trend, paste0("trend.", names(best$trend)))
    coefficients <- c(sill = best$sill, range = best$range,
                      smooth = best$smooth, smooth2 = best$smooth2,
                      nugget = best$nugget, anisotropy,
                      mean = problem$mean, trend)
    fixedOr <- function(estimated) if (estimated) "estimated" else "fixed"
    how <- c(sill = if (problem$profiled) "profiled" else "estimated",
             range = "estimated",
             smooth = fixedOr(is.null(problem$smooth)),
             smooth2 = if (problem$name == "caugen")
                           fixedOr(is.null(problem$smooth2)),
             nugget = switch(problem$nugget$kind, none = "none",
                             estimated = "estimated", fixed = "fixed"),
             angle = if (!is.null(anisotropy))
                 fixedOr(isTRUE(problem$anisotropy)),
             ratio = if (!is.null(anisotropy))
                 fixedOr(isTRUE(problem$anisotropy)),
             mean = if (!is.null(problem$mean)) "fixed",
             stats::setNames(rep("profiled", length(trend)), names(trend)))
    structure(list(coefficients = coefficients, how = how,
                   logLik = best$logLik, df = problem$df,
                   nobs = length(problem$obs), obs = problem$obs,
                   coords = problem$coords, model = problem$name,
                   nDims = problem$nDims, method = problem$method,
                   trend = problem$design, anisotropy = anisotropy,
                   start = unlist(start),
                   convergence = found$convergence, message = found$message,
                   evaluations = found$evaluations,
                   # The log-likelihood each start reached, the first the
                   # grid's; the fit is the best of them.
                   optima = found$optima, call = call),
              class = "krigingFit")
}

# The fitted covariance model, checked as krigingPredict checks it.
fittedModel <- function(fit) {
    p <- fit$coefficients
    covarianceModel(fit$model, fit$nDims, p[["sill"]], p[["range"]],
                    p[["smooth"]], if (fit$model == "caugen") p[["smooth2"]])
}

# The fit's known mean (NULL where its trend is estimated) and anisotropy
# (NULL where isotropic).
fittedMean <- function(fit)
    if ("mean" %in% names(fit$how)) fit$coefficients[["mean"]]

fittedAnisotropy <- function(fit) fit$anisotropy

# The observations less the fitted trend, whose semivariogram the model's
# is (gstat's variogram(z ~ x + y, ...) likewise takes residuals); a
# constant mean leaves the differences between sites as they are.
detrended <- function(fit) {
    if (is.null(fit$trend) || fit$trend$constant) return(fit$obs)
    beta <- fit$coefficients[paste0("trend.", fit$trend$columns)]
    fit$obs - drop(fit$trend$matrix %*% beta)
}
