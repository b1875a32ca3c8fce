# Maximum independence-likelihood fit of GEV trend surfaces.
#
# l(theta) = sum over blocks t and sites i with an observed maximum y_ti of
# the GEV log-density of y_ti at the parameters of observation t of site i
# (gev-design.R). The maxima of one block are dependent across sites, so l
# is a composite likelihood: its maximum is consistent, and its variance is
# the Godambe sandwich H^-1 J H^-1 with H = -d2l/dtheta2 and J the sum over
# blocks of u_t u_t', u_t block t's score (Varin and Vidoni 2005).
#
# The log-likelihood, its gradient and the scores are native (gevLogLik).
# The search is Newton's method on the analytic gradient, its Hessian from
# forward differences of the gradient (p is small), with a backtracking
# line search that keeps to the region where every element has scale > 0,
# shape > -1 and every maximum lies inside its support.

gevFit <- function(maxima, coords, loc = ~ 1, scale = ~ 1, shape = ~ 1,
                   data = NULL, temporal = NULL, temporalData = NULL,
                   start = NULL, fixed = NULL, control = list()) {
    call <- match.call()
    maxima <- maximaMatrix(maxima)
    design <- gevDesign(coords, loc, scale, shape, data, temporal,
                        temporalData, nBlocks = nrow(maxima))
    checkMaximaSites(maxima, design$nSites)
    control <- gevControl(control)
    gevFitObject(maxima, design, gevEstimate(maxima, design, start, control,
                                             fixed), call, control)
}

# The fit on parsed inputs (checked maxima, their design): the joint
# max-stable fits take their start values from it. Each start is searched
# by Newton's method; the best is kept (R/fitting-optimise.R).
gevEstimate <- function(maxima, design, start = NULL,
                        control = gevControl(list()), fixed = NULL) {
    table <- gevParameterTable(design)
    fixed <- fitNamedValues(fixed, table, "fixed")
    theta <- gevStart(maxima, design, start, fixed, table)
    free <- which(!names(theta) %in% names(fixed))
    if (!length(free))
        kbStop("'fixed' holds every coefficient; at least one must be estimated")
    typical <- gevTypicalSizes(maxima, design)
    steps <- function(point) 1e-6 * pmax(abs(point), typical[free])
    search <- function(origin) {
        found <- newtonSearch(gevOnFree(maxima, design, origin, free),
                              origin[free], steps, control)
        if (!is.finite(found$value)) infiniteStart(maxima, design, origin)
        found$theta <- replace(origin, free, found$point)
        # fitMultiStart keeps the smallest value.
        found$value <- -found$value
        found
    }
    origins <- gevSpreadStarts(maxima, design, theta, free, typical,
                               control$starts)
    found <- fitMultiStart(origins, search)
    found$value <- -found$value
    found$free <- free
    found$fixed <- unlist(fixed)
    found
}

# Further starts (control$starts > 1) move the free shape coefficients,
# the ones a GEV likelihood is least regular in, by multiples of 0.1 in the
# shape (fitSpreadStarts' pattern); starts outside the model's region or
# with a log-likelihood of -Inf are left out. The first is theta itself.
gevSpreadStarts <- function(maxima, design, theta, free, typical, count) {
    index <- design$index
    shapes <- intersect(c(index$shape, index$tempShape), free)
    offsets <- fitSpreadStarts(numeric(length(theta)), shapes, count)
    unit <- (typical / 10) * (seq_along(theta) %in% shapes)
    origins <- lapply(offsets, function(offset) theta + unit * offset)
    origins[[1L]] <- theta
    usable <- vapply(origins[-1L], function(origin)
        gevRegion(maxima, design, origin)$admissible &&
            is.finite(gevLogLikelihood(maxima, design, origin)$value), TRUE)
    c(origins[1L], origins[-1L][usable])
}

# ---- Arguments -------------------------------------------------------------

# Blocks x sites, doubles, NA where a block is missing (NaN counts as NA):
# the one reading of maxima, for gevFit and the max-stable functions.
maximaMatrix <- function(maxima, name = "maxima", minBlocks = 2L) {
    maxima <- numericFrameMatrix(maxima, name)
    if (!is.matrix(maxima) || !(is.numeric(maxima) || is.logical(maxima) &&
                                all(is.na(maxima))))
        kbStop("'", name, "' must be a numeric matrix, one row per block ",
               "(year) and one column per site")
    if (any(is.infinite(maxima)))
        kbStop("'", name, "' must hold finite values or NA; element ",
               which(is.infinite(maxima))[[1L]], " is infinite")
    if (nrow(maxima) < minBlocks)
        kbStop("'", name, "' has ", nrow(maxima), " block(s) (rows); ",
               if (minBlocks > 1L) "a fit needs" else "give", " at least ",
               minBlocks)
    if (as.double(nrow(maxima)) * ncol(maxima) > .Machine$integer.max)
        kbStop("'", name, "' has more than 2^31 - 1 elements")
    storage.mode(maxima) <- "double"
    maxima[is.nan(maxima)] <- NA_real_
    maxima
}

# One column per site, and every site observed at least once (a site with
# no maximum would carry nothing but its covariates; it is refused, so that
# the fit's sites are the sites given).
checkMaximaSites <- function(maxima, nSites) {
    checkSiteColumns(maxima, nSites)
    empty <- which(colSums(!is.na(maxima)) == 0L)
    if (length(empty))
        kbStop("site ", empty[[1L]], " has no maximum (its column of 'maxima' ",
               "is all NA); remove the site from 'maxima', 'coords' and 'data'")
    invisible(NULL)
}

# One column of 'maxima' per site of 'coords' (the max-stable fits too).
checkSiteColumns <- function(maxima, nSites) {
    if (ncol(maxima) != nSites)
        kbStop("'maxima' has ", ncol(maxima), " column(s) but 'coords' has ",
               nSites, " site(s); give one column per site")
    invisible(NULL)
}

# The shared settings (fitControl): maxit counts Newton iterations, reltol
# bounds the gain the next step predicts, relative to the log-likelihood;
# one start by default, since the independence likelihood from the Gumbel
# moment start has one maximum in every case measured (bench/gev_inference.R).
gevControl <- function(control) fitControl(control, list(starts = 1L))

# Every coefficient is a number on the real line: the model's region
# (scale > 0 and shape > -1 at every element, every maximum inside its
# support) bounds the surfaces the coefficients make, not any one of them.
gevParameterTable <- function(design)
    fitParameterTable(stats::setNames(
        rep(list(fitUnbounded("is a coefficient of a trend surface")),
            length(design$names)), design$names))

# ---- The likelihood --------------------------------------------------------

# list(value, gradient, scores): value -Inf outside the model's region or
# the maxima's support, with gradient and scores NULL then.
gevLogLikelihood <- function(maxima, design, theta, gradient = FALSE,
                             scores = FALSE) {
    .Call(X_gevLogLik$address, maxima, design$site$loc, design$site$scale,
          design$site$shape, design$temporal$loc, design$temporal$scale,
          design$temporal$shape, as.double(theta), gradient, scores)
}

# Whether theta and the maxima lie in the model's region (every element's
# scale > 0 and shape > -1, every maximum inside its support), by the test
# every native GEV entry applies: list(admissible, fault, block, site), the
# first place outside the region where there is one.
gevRegion <- function(maxima, design, theta) {
    .Call(X_gevRegion$address, maxima, design$site$loc, design$site$scale,
          design$site$shape, design$temporal$loc, design$temporal$scale,
          design$temporal$shape, as.double(theta))
}

# ---- Start values ----------------------------------------------------------

# Gumbel moment estimates at each site with two or more maxima, regressed on
# the site designs; shapes and trends start at 0, where every maximum lies
# inside the support. A user's start (a named list or vector of some
# coefficients, or an unnamed vector of all) replaces these, and `fixed`
# (a checked named list) replaces those it holds.
gevStart <- function(maxima, design, start, fixed, table) {
    theta <- momentStart(maxima, design)
    if (!is.null(start) && is.numeric(start) && is.null(names(start))) {
        if (length(start) != length(theta) || !all(is.finite(start)))
            kbStop("'start' has ", length(start), " value(s) but the model has ",
                   length(theta), " coefficients; give all of them as finite ",
                   "numbers, or name them to give only some")
        start <- stats::setNames(as.list(start), names(theta))
    }
    start <- fitNamedValues(start, table, "start")
    both <- intersect(names(start), names(fixed))
    if (length(both))
        kbStop("'start' and 'fixed' both name ", paste0("'", both, "'", collapse = ", "),
               "; a coefficient held fixed needs no start")
    given <- c(start, fixed)
    if (!length(given)) return(theta)
    theta[names(given)] <- unlist(given)
    region <- gevRegion(maxima, design, theta)
    if (!region$admissible) {
        what <- if (!length(fixed)) "'start' gives" else
            if (!length(start)) "'fixed' gives" else "'start' with 'fixed' gives"
        kbStop(what, " ", region$fault, " at block ", region$block,
               " (row ", region$block, " of 'maxima') of site ",
               region$site, "; choose values inside the support of every ",
               "observed maximum")
    }
    theta
}

momentStart <- function(maxima, design) {
    theta <- stats::setNames(numeric(length(design$names)), design$names)
    n <- colSums(!is.na(maxima))
    m <- colMeans(maxima, na.rm = TRUE)
    s <- sqrt(pmax(colSums((maxima - rep(m, each = nrow(maxima)))^2, na.rm = TRUE) /
                   pmax(n - 1, 1), 0))
    enough <- n >= 2 & s > 0
    if (!any(enough)) {
        pooled <- stats::sd(maxima, na.rm = TRUE)
        if (!is.finite(pooled) || pooled <= 0) pooled <- 1
        s[] <- pooled
        enough[] <- TRUE
    }
    # A site with one maximum has no spread of its own but a level: with
    # the typical spread of the others it starts its own coefficients (a
    # location of its own would otherwise start at another site's, where its
    # one maximum can have a density of 0).
    single <- n == 1L
    if (any(single)) {
        s[single] <- stats::median(s[enough])
        enough <- enough | single
    }
    sigma <- s * sqrt(6) / pi
    mu <- m - 0.5772156649 * sigma
    fitPart <- function(x, target) {
        if (!ncol(x)) return(numeric(0))
        w <- sqrt(n[enough])
        coef <- qr.coef(qr(x[enough, , drop = FALSE] * w), target[enough] * w)
        coef[is.na(coef)] <- 0
        coef
    }
    theta[design$index$loc] <- fitPart(design$site$loc, mu)
    scaleCoef <- fitPart(design$site$scale, sigma)
    if (any(design$site$scale %*% scaleCoef <= 0)) {
        # The regression goes below zero somewhere: a scale proportional to
        # the least-squares fit of a constant keeps every site positive.
        base <- fitPart(design$site$scale, rep(1, length(sigma)))
        level <- design$site$scale %*% base
        scaleCoef <- if (all(level > 0))
            base * stats::median(sigma[enough] / level[enough]) else scaleCoef
    }
    theta[design$index$scale] <- scaleCoef
    theta
}

# Stops, naming the first site whose maxima have a log-likelihood of -Inf
# at the start values (a maximum so far below the location that its
# density underflows) and how many maxima it has.
infiniteStart <- function(maxima, design, theta) {
    atSite <- function(k) {
        alone <- maxima
        alone[, -k] <- NA
        gevLogLikelihood(alone, design, theta)$value
    }
    k <- Find(function(k) !is.finite(atSite(k)), seq_len(ncol(maxima)))
    count <- sum(!is.na(maxima[, k]))
    kbStop("the start values give a log-likelihood of -Inf at ",
           siteLabel(design, maxima, k), " (", count,
           if (count == 1L) " maximum" else " maxima",
           "), whose maxima lie far from the start's margins there; give ",
           "'start', or check that site's maxima")
}

# ---- Newton's method -------------------------------------------------------

# The typical size of each coefficient, for the steps of the differenced
# Hessian where a coefficient is near 0: the maxima's spread divided by the
# column's size, for location and scale terms; 0.1 / the column's size for
# shape terms.
gevTypicalSizes <- function(maxima, design) {
    spread <- stats::sd(maxima, na.rm = TRUE)
    if (!is.finite(spread) || spread <= 0) spread <- 1
    columns <- c(design$site, design$temporal)
    unlist(lapply(seq_along(columns), function(k) {
        x <- columns[[k]]
        if (!ncol(x)) return(numeric(0))
        size <- sqrt(colMeans(x * x))
        size[size == 0] <- 1
        (if (gevParts[[(k - 1L) %% 3L + 1L]] == "shape") 0.1 else spread) / size
    }))
}

# The log-likelihood of the coordinates `free` of theta, the others held:
# evaluate(point, scores) returns list(value, gradient, scores) with the
# gradient and scores of those coordinates (NULL outside the region).
gevOnFree <- function(maxima, design, theta, free)
    function(point, scores = FALSE) {
        full <- theta
        full[free] <- point
        found <- gevLogLikelihood(maxima, design, full, gradient = TRUE,
                                  scores = scores)
        if (!is.null(found$gradient)) found$gradient <- found$gradient[free]
        if (!is.null(found$scores))
            found$scores <- found$scores[, free, drop = FALSE]
        found
    }

# -d2l/dpoint2 from forward differences of the analytic gradient at point,
# symmetrised; NULL where a step leaves the region.
differencedInformation <- function(evaluate, point, gradient, steps) {
    p <- length(point)
    h <- matrix(0, p, p)
    for (k in seq_len(p)) {
        step <- steps[[k]]
        moved <- evaluate(replace(point, k, point[[k]] + step))
        if (is.null(moved$gradient)) {
            step <- -step
            moved <- evaluate(replace(point, k, point[[k]] + step))
            if (is.null(moved$gradient)) return(NULL)
        }
        h[, k] <- -(moved$gradient - gradient) / step
    }
    (h + t(h)) / 2
}

# A Newton step from the information matrix, or where it is not positive
# definite, from the matrix with its eigenvalues made positive.
newtonStep <- function(information, gradient) {
    # In correlation form, so that the scales of the coefficients do not
    # decide what counts as positive definite.
    scale <- sqrt(abs(diag(information)))
    scale[!(scale > 0)] <- 1
    scaled <- information / outer(scale, scale)
    g <- gradient / scale
    factor <- tryCatch(chol(scaled), error = function(e) NULL)
    if (!is.null(factor))
        return(backsolve(factor, forwardsolve(t(factor), g)) / scale)
    e <- eigen(scaled, symmetric = TRUE)
    floor <- max(abs(e$values)) * 1e-8
    values <- pmax(abs(e$values), floor, .Machine$double.xmin)
    (e$vectors %*% (crossprod(e$vectors, g) / values)) / scale
}

# Newton's method on evaluate(point) (as gevOnFree's), with a backtracking
# line search that keeps to the region; steps(point) are the steps of the
# differenced Hessian. Stops where the gain that the next step predicts,
# half of g' (-H)^-1 g, is below reltol (|l| + reltol): the information
# matrix of that last point is then the one the variance needs. A start
# outside the region returns at once, with value -Inf.
newtonSearch <- function(evaluate, point, steps, control) {
    evaluations <- 0L
    counted <- function(point, scores = FALSE) {
        evaluations <<- evaluations + 1L
        evaluate(point, scores)
    }
    current <- counted(point)
    if (!is.finite(current$value) || is.null(current$gradient))
        return(list(point = point, value = -Inf, convergence = 2L,
                    message = "the start is outside the model's region",
                    iterations = 0L, evaluations = evaluations))
    convergence <- 1L
    message <- "iteration limit reached"
    iterations <- 0L
    information <- NULL
    repeat {
        h <- steps(point)
        information <- differencedInformation(evaluate, point, current$gradient, h)
        evaluations <- evaluations + length(point)
        metric <- if (is.null(information)) diag(1e-12 / h^2, length(point))
                  else information
        step <- as.vector(newtonStep(metric, current$gradient))
        slope <- sum(step * current$gradient)
        if (slope / 2 <= control$reltol * (abs(current$value) + control$reltol)) {
            convergence <- 0L
            message <- "converged"
            break
        }
        if (iterations >= control$maxit) break
        iterations <- iterations + 1L
        accepted <- NULL
        stepLength <- 1
        for (halving in 0:40) {
            candidate <- counted(point + stepLength * step)
            if (is.finite(candidate$value) && !is.null(candidate$gradient) &&
                candidate$value >= current$value + 1e-4 * stepLength * slope) {
                accepted <- candidate
                break
            }
            stepLength <- stepLength / 2
        }
        if (is.null(accepted)) {
            message <- "the line search found no higher point"
            break
        }
        point <- point + stepLength * step
        current <- accepted
        if (control$trace)
            cat("iteration ", iterations, ": log-likelihood ",
                format(current$value, digits = 12), ", step length ",
                stepLength, "\n", sep = "")
    }
    final <- counted(point, scores = TRUE)
    list(point = point, value = final$value, gradient = final$gradient,
         scores = final$scores, information = information,
         convergence = convergence, message = message,
         iterations = iterations, evaluations = evaluations)
}

# ---- The fitted object -----------------------------------------------------

# The classed warnings of R/fitting-optimise.R: not converged. No
# coefficient has a bound, so none is reported at one; a search that runs
# to the edge of the region (a shape towards -1, a scale towards 0) stops
# unconverged or leaves an information that vcov() reports singular.
gevFitObject <- function(maxima, design, found, call, control) {
    fitConvergenceWarning("gevFit", found)
    free <- design$names[found$free]
    information <- found$information
    if (!is.null(information)) dimnames(information) <- list(free, free)
    scores <- found$scores
    colnames(scores) <- free
    structure(list(coefficients = found$theta, logLik = found$value,
                   gradient = stats::setNames(found$gradient, free),
                   information = information, scores = scores,
                   nobs = sum(!is.na(maxima)), df = length(free),
                   fixed = if (is.null(found$fixed)) numeric(0) else found$fixed,
                   maxima = maxima, design = design, control = control,
                   convergence = found$convergence, message = found$message,
                   iterations = found$iterations,
                   evaluations = found$evaluations, optima = found$optima,
                   spread = found$spread, call = call),
              class = "gevFit")
}
