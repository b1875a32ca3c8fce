# Inference for a krigingFit: the observed information of the free
# parameters, Wald and profile intervals, likelihood-ratio tests of nested
# fits, and the trend's fitted values and residuals. A Gaussian field is one
# replicate of a full likelihood, so the covariance of the estimates is the
# inverse of the observed information H = -d2 l / dtheta2 (no sandwich).
#
# H is taken from the log-likelihood written at every parameter (not the
# profile the search maximises: the sill and the trend are parameters here
# too), by central differences on the real line of R/fitting-parameters.R,
# and carried to the parameters' own scale by the map's Jacobian (at a
# maximum the gradient is 0, so no second-derivative term enters). For
# REML, whose likelihood has no trend, the trend's covariance is the
# generalised least-squares one, (X'S^-1 X)^-1, at the estimates.
# A parameter at a bound is held there: it has no row in H, and NA ones in
# vcov().

# The log-likelihood (restricted for REML) at the fit's coefficients with
# `values` (a named list) in place; NA where it cannot be evaluated.
fittedLogLik <- function(fit, values) {
    p <- fit$coefficients
    p[names(values)] <- unlist(values)
    if (!all(is.finite(p)) || p[["sill"]] <= 0 || p[["range"]] <= 0 ||
        p[["nugget"]] < 0 || !is.null(fit$anisotropy) && p[["ratio"]] <= 0)
        return(NA_real_)
    model <- list(code = modelCode(fit$model), name = fit$model,
                  nDims = fit$nDims, sill = p[["sill"]], range = p[["range"]],
                  smooth = p[["smooth"]],
                  smooth2 = if (fit$model == "caugen") p[["smooth2"]] else 0)
    sites <- sitePairs(anisotropicCoordinates(fit$coords,
        if (!is.null(fit$anisotropy)) p[c("angle", "ratio")]))
    factor <- feasibleFactor(model, sites, p[["nugget"]])
    if (is.null(factor)) return(NA_real_)
    n <- length(fit$obs)
    halfLogDet <- sum(log(diag(factor)))
    if (identical(fit$method, "REML") && !is.null(fit$trend)) {
        gls <- glsTrend(factor, fit$obs, fit$trend$matrix)
        if (is.null(gls)) return(NA_real_)
        m <- n - ncol(fit$trend$matrix)
        return(-m / 2 * log(2 * pi) - halfLogDet - gls$logDetGram / 2 -
                   sum(gls$residual * gls$residual) / 2)
    }
    white <- backsolve(factor, fit$obs - fitted.krigingFit(fit, p), transpose = TRUE)
    -n / 2 * log(2 * pi) - halfLogDet - sum(white * white) / 2
}

# The parameters the likelihood of fittedLogLik is maximised over: the
# estimated and profiled ones but those at a bound, and, for REML, not the
# trend (which its likelihood does not hold).
likelihoodParameters <- function(fit) {
    free <- names(fit$how)[fit$how %in% c("estimated", "profiled")]
    free <- setdiff(free, names(fit$atBound))
    if (identical(fit$method, "REML")) free <- free[!startsWith(free, "trend.")]
    free
}

# Their table (R/fitting-parameters.R): the model's shapes, a nugget that
# may be 0, positive variances, ranges and ratios, free angles and trend
# coefficients.
likelihoodTable <- function(fit, names) {
    shapes <- shapeBounds(fit$model, fit$nDims)
    fitParameterTable(stats::setNames(lapply(names, function(name)
        if (name %in% names(shapes)) shapes[[name]] else
            switch(name, nugget = bounds(0, Inf, says = "must not be negative"),
                   sill = , range = , ratio = positiveBounds(),
                   fitUnbounded())), names))
}

# The fit's log-likelihood as a function of the free parameters on the
# real line: list(objective, point, table).
likelihoodOnReal <- function(fit, names = likelihoodParameters(fit)) {
    table <- likelihoodTable(fit, names)
    point <- fitToReal(as.list(fit$coefficients[names]), table)
    list(objective = function(t) fittedLogLik(fit, fitFromReal(t, table)),
         point = point, table = table)
}

# The inverse observed information of the estimated parameters (at a bound:
# NA rows), for REML with the trend's generalised least-squares block.
vcov.krigingFit <- function(object, ...) {
    noExtraArguments("vcov", ...)
    estimated <- names(object$how)[object$how %in% c("estimated", "profiled")]
    out <- matrix(NA_real_, length(estimated), length(estimated),
                  dimnames = list(estimated, estimated))
    on <- likelihoodOnReal(object)
    if (length(on$point)) {
        hessian <- fitHessian(on$objective, on$point)
        inverse <- fitInverseInformation(-hessian, "vcov")
        natural <- fitNaturalCovariance(inverse, fitJacobian(on$point, on$table))
        out[names(on$point), names(on$point)] <- natural
    }
    if (identical(object$method, "REML") && !is.null(object$trend)) {
        trend <- paste0("trend.", object$trend$columns)
        # The trend and the covariance parameters are estimated
        # independently to first order (the REML score of the one has mean
        # 0 whatever the other).
        out[trend, names(on$point)] <- 0
        out[names(on$point), trend] <- 0
        out[trend, trend] <- trendCovariance(object)
    }
    out
}

# (X'S^-1 X)^-1 at the fitted covariance.
trendCovariance <- function(fit) {
    p <- fit$coefficients
    sites <- sitePairs(anisotropicCoordinates(fit$coords, fit$anisotropy))
    factor <- feasibleFactor(fittedModel(fit), sites, p[["nugget"]])
    white <- backsolve(factor, fit$trend$matrix, transpose = TRUE)
    fitInverseInformation(crossprod(white), "vcov", "trend's information")
}

# Wald intervals from vcov(), or profile-likelihood intervals: the set of
# values whose profile log-likelihood (the others maximised) is within
# qchisq(level, 1) / 2 of the maximum, each end found by root finding.
confint.krigingFit <- function(object, parm, level = 0.95,
                               method = c("wald", "profile"), ...) {
    noExtraArguments("confint", ...)
    method <- match.arg(method)
    fitLevel(level)
    estimated <- names(object$how)[object$how %in% c("estimated", "profiled")]
    if (method == "profile" && identical(object$method, "REML"))
        estimated <- estimated[!startsWith(estimated, "trend.")]
    parm <- fitParm(if (!missing(parm)) parm, estimated,
                    note = if (method == "profile" && identical(object$method, "REML"))
                        " (a REML likelihood holds no trend to profile)")
    out <- fitIntervalMatrix(parm, level)
    v <- vcov(object)
    se <- sqrt(diag(v))[parm]
    estimate <- object$coefficients[parm]
    if (method == "wald") {
        out[] <- fitWald(estimate, se, level)
        return(out)
    }
    # The walk out along the profile steps by standard errors on the real
    # line: se(t) = se(x) / |dx/dt|.
    on <- likelihoodOnReal(object)
    realSE <- sqrt(diag(v))[names(on$point)] / abs(fitJacobian(on$point, on$table))
    for (name in intersect(parm, names(on$point))) {
        k <- match(name, names(on$point))
        profile <- fitProfile(on$objective, on$point, k, object$control)
        ends <- fitProfileInterval(profile, on$point[[k]], realSE[[k]],
                                   object$logLik, level, what = sprintf("'%s'", name))
        out[name, ] <- vapply(ends, function(t) {
            point <- on$point
            point[[k]] <- t
            fitFromReal(point, on$table)[[k]]
        }, 0)
    }
    out
}

# The trend at the sites, X beta (or the known mean), at the fit's
# coefficients or at `p`.
fitted.krigingFit <- function(object, p = object$coefficients, ...) {
    if (is.null(object$trend))
        return(stats::setNames(rep(p[["mean"]], length(object$obs)),
                               rownames(object$coords)))
    beta <- p[paste0("trend.", object$trend$columns)]
    stats::setNames(drop(object$trend$matrix %*% beta), rownames(object$coords))
}

residuals.krigingFit <- function(object, ...)
    stats::setNames(object$obs, rownames(object$coords)) - fitted(object)

# Likelihood-ratio tests of nested fits of the same data, in anova.lm's
# layout, each fit against the one before it (by the number of
# parameters). A restriction that puts a parameter on a closed bound of its
# alternative (no nugget against an estimated one, a smooth held at its
# cap) makes the null distribution a chi-bar-square mixture
# (R/fitting-inference.R), which the p-values use.
anova.krigingFit <- function(object, ...) {
    fits <- fitAnovaFits(object, list(...), "krigingFit")
    checkComparable(fits)
    fits <- fits[order(vapply(fits, function(f) f$df, 0L))]
    n <- length(fits)
    table <- fitAnovaTable(vapply(fits, function(f) f$df, 0L),
                           vapply(fits, function(f) f$logLik, 0))
    mixtures <- FALSE
    for (k in seq_len(n)[-1L]) {
        test <- fitLikelihoodRatio(fits[[k]]$logLik, fits[[k - 1L]]$logLik,
                                   fits[[k]]$df - fits[[k - 1L]]$df,
                                   onBound = boundRestrictions(fits[[k - 1L]], fits[[k]]))
        table[k, c("Chisq", "Chi Df", "Pr(>Chisq)")] <-
            list(test$statistic, test$df, test$p.value)
        mixtures <- mixtures || test$mixture
    }
    calls <- vapply(fits, function(f) deparse1(f$call), "")
    structure(table, heading = c(
        paste0("Likelihood-ratio tests of Gaussian ", fitMethodName(object),
               " fits\n"),
        paste0(paste0("Model ", seq_len(n), ": ", calls, collapse = "\n"), "\n"),
        if (mixtures) paste("A restriction puts a parameter on a bound (a",
                            "nugget of 0, a smooth at its cap): its p-value is",
                            "from the chi-bar-square mixture, not chi-square\n")),
        class = c("anova", "data.frame"))
}

# Fits that a likelihood-ratio test may compare: the same observations at
# the same sites, the same method, the same model, distinct numbers of
# parameters; for REML the same trend (the restricted likelihoods of
# different trends are of different data).
checkComparable <- function(fits) {
    first <- fits[[1L]]
    for (fit in fits[-1L]) {
        if (!identical(fit$obs, first$obs) || !identical(unname(fit$coords),
                                                         unname(first$coords)))
            kbStop("anova(): the fits are of different data (observations or ",
                   "sites); a likelihood-ratio test compares fits of the same data")
        if (!identical(fit$method, first$method))
            kbStop("anova(): the fits use different methods (ML and REML)")
        if (!identical(fit$model, first$model))
            kbStop("anova(): the fits are of different models ('", first$model,
                   "', '", fit$model, "'), which are not nested")
        if (identical(fit$method, "REML") &&
            !identical(unname(fit$trend$matrix), unname(first$trend$matrix)))
            kbStop("anova(): REML fits with different trends have likelihoods ",
                   "of different error contrasts and cannot be compared; fit ",
                   "both with method = \"ML\"")
    }
    df <- vapply(fits, function(f) f$df, 0L)
    if (anyDuplicated(df))
        kbStop("anova(): two fits have the same number of parameters (",
               df[anyDuplicated(df)], "); nested fits differ in it")
    invisible(NULL)
}

# How many parameters free in `alternative` the null holds on a closed
# bound of theirs.
boundRestrictions <- function(null, alternative) {
    restricted <- names(alternative$how)[alternative$how == "estimated" &
        names(alternative$how) %in% names(null$how) &
        !null$how[names(alternative$how)] %in% c("estimated", "profiled")]
    table <- likelihoodTable(alternative, restricted)
    sum(vapply(restricted, function(name) {
        b <- table[[name]]
        value <- null$coefficients[[name]]
        (!b$openLower && value == b$lower) || value == b$upper
    }, TRUE))
}
