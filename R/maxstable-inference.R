# Inference for a maxStableFit beyond its sandwich: Wald and adjusted
# profile intervals, and adjusted likelihood-ratio tests of nested fits.
#
# A pairwise likelihood is not a likelihood: its profile statistic
# W(psi) = 2 {l(theta-hat) - l_p(psi)} is not chi-square but, for one
# parameter, about (H^-1)_psi / (G^-1)_psi times one, with G = H J^-1 H the
# Godambe information. The intervals and tests scale W by that ratio (Pace,
# Salvan and Sartori 2011), which needs only H and J at the maximum and,
# being a ratio of two variances of the same parameter, does not depend on
# how the model is parametrised. For q restrictions the scale is
# q / sum(lambda), lambda the eigenvalues of {(H^-1)_psi}^-1 (G^-1)_psi, so
# that the statistic has the mean of chi-square on q df (exactly the
# scalar form for q = 1).

# The fit's problem, as maxStableFit built it, and the scale of its last
# search (the parameters at a bound held there).
fitProblemOf <- function(fit) {
    problem <- list(setup = fit$setup, maxima = fit$maxima, coords = fit$coords,
                    pairs = fit$pairs, design = fit$margins,
                    marginNames = fit$margins$names, threads = fit$control$threads)
    problem$names <- c(problem$marginNames, fit$setup$names)
    table <- maxStableTable(problem)
    fixed <- c(as.list(fit$fixed), as.list(fit$atBound))
    free <- setdiff(names(fit$coefficients), names(fit$atBound))
    list(problem = problem, table = table,
         scale = parameterScale(problem, table, free, fixed))
}

# Wald intervals from vcov(type), or the adjusted profile intervals
# {psi : scale W(psi) <= qchisq(level, 1)}, found by root finding on each
# side of the estimate on the search's real line; with type = "hessian"
# the plain profile (scale 1). Parameters at a bound have NA intervals.
confint.maxStableFit <- function(object, parm, level = 0.95,
                                 method = c("wald", "profile"),
                                 type = c("sandwich", "hessian"), ...) {
    noExtraArguments("confint", ...)
    method <- match.arg(method)
    type <- match.arg(type)
    fitLevel(level)
    estimated <- names(object$coefficients)
    parm <- fitParm(if (!missing(parm)) parm, estimated)
    out <- fitIntervalMatrix(parm, level)
    if (method == "wald") {
        se <- sqrt(diag(vcov(object, type = type)))[parm]
        out[] <- fitWald(object$coefficients[parm], se, level)
        return(out)
    }
    on <- fitProblemOf(object)
    scale <- on$scale
    parm <- setdiff(parm, names(object$atBound))
    if (any(scale$cholesky) && any(parm %in% object$setup$names))
        kbStop("confint(method = \"profile\"): Smith's Sigma is searched by its ",
               "Cholesky factor, not entry by entry; use method = \"wald\" for ",
               paste0("'", intersect(parm, object$setup$names), "'", collapse = ", "))
    objective <- negativeLogLik(on$problem, scale)
    logLikAt <- function(t) -objective$value(t)
    H <- object$information$H
    J <- object$information$J
    inverse <- tryCatch(solve(H), error = function(e) NULL)
    if (is.null(inverse))
        kbStop("confint(method = \"profile\"): the Hessian is singular")
    realVcov <- if (type == "sandwich") inverse %*% J %*% inverse else inverse
    control <- object$control
    control$starts <- 1L
    for (name in parm) {
        k <- match(name, scale$coordinates)
        profile <- fitProfile(logLikAt, object$point, k, control)
        ratio <- if (type == "sandwich") fitProfileScale(H, J, k) else 1
        ends <- fitProfileInterval(profile, object$point[[k]], sqrt(realVcov[k, k]),
                                   object$logLik, level, scale = ratio,
                                   what = sprintf("'%s'", name))
        entry <- on$table[name]
        out[name, ] <- vapply(ends, function(t) fitFromReal(t, entry)[[1L]], 0)
    }
    out
}

# Adjusted likelihood-ratio tests of nested fits of the same maxima, sites
# and pairs, in anova.lm's layout, each fit against the one before it (by
# the number of parameters estimated, logLik()'s df: a parameter estimated
# at a bound counts, as it does for a krigingFit). A restriction that
# holds a parameter on a closed bound of its alternative (a nugget of 0)
# makes the null distribution a chi-bar-square mixture
# (R/fitting-inference.R).
anova.maxStableFit <- function(object, ...) {
    fits <- fitAnovaFits(object, list(...), "maxStableFit")
    estimated <- function(f) names(f$coefficients)
    df <- vapply(fits, function(f) length(estimated(f)), 0L)
    checkNested(fits, df, estimated)
    fits <- fits[order(df)]
    df <- sort(df)
    n <- length(fits)
    table <- fitAnovaTable(df, vapply(fits, function(f) f$logLik, 0))
    mixtures <- FALSE
    for (k in seq_len(n)[-1L]) {
        null <- fits[[k - 1L]]
        alternative <- fits[[k]]
        restricted <- setdiff(estimated(alternative), estimated(null))
        test <- adjustedRatio(null, alternative, restricted)
        table[k, c("Chisq", "Chi Df", "Pr(>Chisq)")] <-
            list(test$statistic, test$df, test$p.value)
        mixtures <- mixtures || test$mixture
    }
    calls <- vapply(fits, function(f) deparse1(f$call), "")
    structure(table, heading = c(
        "Adjusted pairwise likelihood-ratio tests of max-stable fits\n",
        paste0(paste0("Model ", seq_len(n), ": ", calls, collapse = "\n"), "\n"),
        paste("Chisq: 2 (difference of log-likelihoods) scaled by the Godambe",
              "information of the larger fit (Pace, Salvan and Sartori 2011)\n"),
        if (mixtures) paste("A restriction puts a parameter on a bound (a nugget",
                            "of 0): its p-value is from the chi-bar-square",
                            "mixture, not chi-square\n")),
        class = c("anova", "data.frame"))
}

# Fits a test may compare: the same maxima at the same sites over the same
# pairs, the same model, margins of the same design; each smaller one's
# estimated parameters among the next larger one's.
checkNested <- function(fits, df, estimated) {
    first <- fits[[1L]]
    for (fit in fits[-1L]) {
        if (!identical(fit$maxima, first$maxima) ||
            !identical(unname(unclass(fit$coords)), unname(unclass(first$coords))))
            kbStop("anova(): the fits are of different data (maxima or sites); ",
                   "a likelihood-ratio test compares fits of the same data")
        if (!identical(fit$cutoff, first$cutoff) ||
            !identical(fit$pairs$first, first$pairs$first) ||
            !identical(fit$pairs$second, first$pairs$second))
            kbStop("anova(): the fits use different pairs (cutoffs ",
                   format(first$cutoff), " and ", format(fit$cutoff), "); their ",
                   "pairwise likelihoods are sums over different terms")
        if (!identical(fit$model, first$model) ||
            !identical(fit$correlation, first$correlation))
            kbStop("anova(): the fits are of different models, which are not nested")
        if (!identical(fit$margins$names, first$margins$names))
            kbStop("anova(): the fits have margins of different designs")
    }
    if (anyDuplicated(df))
        kbStop("anova(): two fits have the same number of parameters (",
               df[anyDuplicated(df)], "); nested fits differ in it")
    ordered <- fits[order(df)]
    for (k in seq_along(ordered)[-1L])
        if (!all(estimated(ordered[[k - 1L]]) %in% estimated(ordered[[k]])))
            kbStop("anova(): the fits are not nested: the smaller one estimates ",
                   "parameters the larger one holds")
    invisible(NULL)
}

# The scaled statistic of the restrictions `restricted` (estimated in the
# alternative, held in the null), with the chi-bar-square mixture for
# those held on a closed bound. A restricted parameter that the
# alternative's estimate put on the bound where the null holds it adds
# nothing to the statistic (nor to its scale): where every one does so,
# as for a nugget estimated at 0 in about half of the data a null of no
# nugget gives, the two fits are one and the statistic is 0, the mixture's
# point mass. Held at a bound in one fit and elsewhere in the other, a
# parameter leaves a statistic that has no known scale: NA.
adjustedRatio <- function(null, alternative, restricted) {
    q <- length(restricted)
    table <- maxStableTable(fitProblemOf(alternative)$problem)
    heldAt <- c(null$fixed, null$atBound)
    onBound <- sum(vapply(restricted, function(name) {
        b <- table[[name]]
        value <- heldAt[[name]]
        (!b$openLower && value == b$lower) || value == b$upper
    }, TRUE))
    unknown <- list(statistic = NA_real_, df = q, p.value = NA_real_,
                    mixture = onBound > 0L)
    alike <- intersect(restricted, names(alternative$atBound))
    if (!all(alternative$atBound[alike] == unlist(heldAt[alike]))) return(unknown)
    searched <- setdiff(restricted, alike)
    if (!length(searched))
        return(fitLikelihoodRatio(0, 0, q, onBound = onBound))
    naive <- alternative$naiveVcov[searched, searched, drop = FALSE]
    sandwich <- alternative$vcov[searched, searched, drop = FALSE]
    lambda <- if (all(is.finite(naive)) && all(is.finite(sandwich)))
        Re(eigen(solve(naive, sandwich), only.values = TRUE)$values) else NA_real_
    scale <- length(searched) / sum(lambda)
    if (!is.finite(scale)) return(unknown)
    fitLikelihoodRatio(scale * alternative$logLik, scale * null$logLik, q,
                       onBound = onBound)
}
