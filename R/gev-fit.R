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
                   start = NULL, control = list()) {
    call <- match.call()
    maxima <- maximaMatrix(maxima)
    design <- gevDesign(coords, loc, scale, shape, data, temporal,
                        temporalData, nBlocks = nrow(maxima))
    checkMaximaSites(maxima, design$nSites)
    control <- gevControl(control)
    gevFitObject(maxima, design, gevEstimate(maxima, design, start, control),
                 call)
}

# The fit on parsed inputs (checked maxima, their design): the joint
# max-stable fits take their start values from it.
gevEstimate <- function(maxima, design, start = NULL,
                        control = gevControl(list())) {
    theta <- gevStart(maxima, design, start)
    gevNewton(maxima, design, theta, control)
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

gevControlDefaults <- list(maxit = 100L, reltol = 1e-10, trace = FALSE)

gevControl <- function(control) {
    control <- controlSettings(control, gevControlDefaults)
    control$maxit <- countOrNull(control$maxit, "control$maxit")
    control$reltol <- nonNegativeScalar(control$reltol, "control$reltol")
    control$trace <- flag(control$trace, "control$trace")
    control
}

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
# inside the support. A user's start (named coefficients, all or some of
# them, or an unnamed vector of all) replaces these.
gevStart <- function(maxima, design, start) {
    theta <- momentStart(maxima, design)
    if (is.null(start)) return(theta)
    if (!is.numeric(start) || !all(is.finite(start)))
        kbStop("'start' must be a numeric vector of finite coefficients")
    if (is.null(names(start))) {
        if (length(start) != length(theta))
            kbStop("'start' has ", length(start), " value(s) but the model has ",
                   length(theta), " coefficients; name them to give only some")
        theta[] <- start
    } else {
        unknown <- setdiff(names(start), names(theta))
        if (length(unknown))
            kbStop("'start' names unknown coefficient(s) ",
                   paste0("'", unknown, "'", collapse = ", "), "; the model's ",
                   "are ", paste0("'", names(theta), "'", collapse = ", "))
        theta[names(start)] <- start
    }
    region <- gevRegion(maxima, design, theta)
    if (!region$admissible)
        kbStop("'start' gives ", region$fault, " at block ", region$block,
               " (row ", region$block, " of 'maxima') of site ",
               region$site, "; choose values inside the support of every ",
               "observed maximum")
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

# Steps for the differenced Hessian: relative to each coefficient, or to its
# typical size where it is near 0 (the maxima's spread divided by the
# column's size, for location and scale terms; 1 / the column's size for
# shape terms).
gradientSteps <- function(maxima, design, theta) {
    spread <- stats::sd(maxima, na.rm = TRUE)
    if (!is.finite(spread) || spread <= 0) spread <- 1
    columns <- c(design$site, design$temporal)
    typical <- unlist(lapply(seq_along(columns), function(k) {
        x <- columns[[k]]
        if (!ncol(x)) return(numeric(0))
        size <- sqrt(colMeans(x * x))
        size[size == 0] <- 1
        (if (gevParts[[(k - 1L) %% 3L + 1L]] == "shape") 0.1 else spread) / size
    }))
    1e-6 * pmax(abs(theta), typical)
}

# -d2l/dtheta2 from forward differences of the analytic gradient at theta,
# symmetrised; NULL where a step leaves the region.
differencedInformation <- function(maxima, design, theta, gradient, steps) {
    p <- length(theta)
    h <- matrix(0, p, p)
    for (k in seq_len(p)) {
        step <- steps[[k]]
        moved <- gevLogLikelihood(maxima, design, replace(theta, k, theta[[k]] + step),
                                  gradient = TRUE)
        if (is.null(moved$gradient)) {
            step <- -step
            moved <- gevLogLikelihood(maxima, design, replace(theta, k, theta[[k]] + step),
                                      gradient = TRUE)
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

# Stops where the gain that the next Newton step predicts, half of
# g' (-H)^-1 g, is below reltol (|l| + reltol): the information matrix of
# that last point is then the one the variance needs.
gevNewton <- function(maxima, design, theta, control) {
    evaluations <- 0L
    evaluate <- function(theta, scores = FALSE) {
        evaluations <<- evaluations + 1L
        gevLogLikelihood(maxima, design, theta, gradient = TRUE, scores = scores)
    }
    current <- evaluate(theta)
    if (!is.finite(current$value)) infiniteStart(maxima, design, theta)
    convergence <- 1L
    message <- "iteration limit reached"
    iterations <- 0L
    information <- NULL
    repeat {
        steps <- gradientSteps(maxima, design, theta)
        information <- differencedInformation(maxima, design, theta,
                                              current$gradient, steps)
        evaluations <- evaluations + length(theta)
        metric <- if (is.null(information)) diag(1e-12 / steps^2, length(theta))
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
            candidate <- evaluate(theta + stepLength * step)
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
        theta <- theta + stepLength * step
        current <- accepted
        if (control$trace)
            cat("iteration ", iterations, ": log-likelihood ",
                format(current$value, digits = 12), ", step length ",
                stepLength, "\n", sep = "")
    }
    final <- evaluate(theta, scores = TRUE)
    list(theta = theta, value = final$value, gradient = final$gradient,
         scores = final$scores, information = information,
         convergence = convergence, message = message,
         iterations = iterations, evaluations = evaluations)
}

# ---- The fitted object -----------------------------------------------------

gevFitObject <- function(maxima, design, found, call) {
    if (found$convergence != 0L)
        warning("gevFit did not converge: ", found$message, call. = FALSE)
    information <- found$information
    dimnames(information) <- list(design$names, design$names)
    scores <- found$scores
    colnames(scores) <- design$names
    structure(list(coefficients = found$theta, logLik = found$value,
                   gradient = stats::setNames(found$gradient, design$names),
                   information = information, scores = scores,
                   nobs = sum(!is.na(maxima)), df = length(found$theta),
                   maxima = maxima, design = design,
                   convergence = found$convergence, message = found$message,
                   iterations = found$iterations,
                   evaluations = found$evaluations, call = call),
              class = "gevFit")
}
