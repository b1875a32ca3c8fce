# Inference for a gevFit beyond its standard errors: Wald and profile
# intervals for the coefficients and for return levels, adjusted
# likelihood-ratio tests of nested fits, and the fit's residuals and
# fitted margins.
#
# The independence likelihood l of dependent sites is a composite one, so
# the plain profile statistic W(psi) = 2 {l(theta-hat) - l_p(psi)} is not
# chi-square on 1 df. type = "sandwich" scales it by Pace, Salvan and
# Sartori (2011): W (H^-1)_psi / (G^-1)_psi, the ratio of the Hessian's
# variance of psi-hat to the sandwich's (R/fitting-inference.R); the ratio
# is that of two delta-method variances, so it does not depend on how the
# model is parametrised. type = "hessian" is the plain profile, right at
# one site of independent blocks, where l is a full likelihood.
#
# A profile maximises l over the nuisance coefficients by the fit's own
# Newton search (R/gev-fit.R) with psi held: a coefficient held at a
# value, or a return level z_p held by solving for one location
# coefficient, beta_j = (z_p - scale A(shape) - sum_{k != j} c_k beta_k) / c_j,
# c the location's design values at the place (c_j != 0) and
# scale A(shape) = q(p; 0, scale, shape) the quantile of location 0
# (R/gev-distribution.R, accurate through shape 0). At one site this is
# evd's fgev(prob = 1 / period).

# ---- Profiles ----------------------------------------------------------------

# The profile log-likelihood of a quantity psi of the coefficients: a
# function of its value x returning the maximum of l over the coordinates
# `nuisance` of the coefficients, where hold(theta, x) returns
# list(theta, chain) with psi set to x in theta (NULL outside the region)
# and chain(g) the gradient of l in the nuisance coordinates from its
# gradient g in all; `centre` is psi at the estimate. The fit's own Newton
# search walks along the profile's ridge (R/fitting-inference.R): far out
# along a return level's profile the nuisance maximum moves fast (the
# shape grows with the level), and a start far back on the ridge can lie
# outside the maxima's support, or its search stall at the edge of the
# region (a shape towards -1) far below the ridge.
gevProfile <- function(fit, nuisance, hold, centre, halvings = 8L) {
    typical <- gevTypicalSizes(fit$maxima, fit$design)[nuisance]
    steps <- function(point) 1e-6 * pmax(abs(point), typical)
    evaluateAt <- function(x) function(point, scores = FALSE) {
        theta <- fit$coefficients
        theta[nuisance] <- point
        held <- hold(theta, x)
        if (is.null(held)) return(list(value = -Inf))
        found <- gevLogLikelihood(fit$maxima, fit$design, held$theta, gradient = TRUE)
        if (!is.null(found$gradient)) found$gradient <- held$chain(found$gradient)
        found
    }
    if (!length(nuisance)) return(function(x) evaluateAt(x)(numeric(0))$value)
    fitProfileWalk(function(x, from)
        newtonSearch(evaluateAt(x), from, steps, fit$control),
        centre, fit$coefficients[nuisance], halvings)
}

# The profile of coefficient `name`.
coefficientProfile <- function(fit, name) {
    k <- match(name, names(fit$coefficients))
    nuisance <- setdiff(match(colnames(fit$scores), names(fit$coefficients)), k)
    gevProfile(fit, nuisance, function(theta, x)
        list(theta = replace(theta, k, x), chain = function(g) g[nuisance]),
        centre = fit$coefficients[[k]])
}

# The profile of the return level at probability `prob` at one place: the
# rows of the site designs `site` and of the temporal designs `trend`.
levelProfile <- function(fit, prob, site, trend) {
    theta0 <- fit$coefficients
    index <- fit$design$index
    free <- match(colnames(fit$scores), names(theta0))
    slope <- function(theta) {
        p <- gevBlockParameters(site, trend, theta)
        list(p = p, g = levelGradient(index, length(theta), site, trend,
                                      quantileDerivatives(-log(prob), p[, "scale"],
                                                          p[, "shape"]))[1L, ])
    }
    # The location coefficient solved for: the first free one whose design
    # value is not 0 here (the intercept, where there is one).
    c0 <- slope(theta0)$g
    candidates <- intersect(c(index$loc, index$tempLoc), free)
    j <- candidates[c0[candidates] != 0][1L]
    if (is.na(j))
        kbStop("a profile interval of a return level needs a free location ",
               "coefficient whose term is not 0 at the place; use ",
               "interval = \"delta\"")
    nuisance <- setdiff(free, j)
    at0 <- slope(theta0)$p
    centre <- at0[1L, "loc"] + gevQuantile(prob, 0, at0[1L, "scale"], at0[1L, "shape"])[1L, 1L]
    gevProfile(fit, nuisance, centre = centre, hold = function(theta, x) {
        at <- slope(theta)
        scale <- at$p[1L, "scale"]
        shape <- at$p[1L, "shape"]
        if (!is.finite(scale) || !is.finite(shape) || scale <= 0 || shape <= -1)
            return(NULL)
        offset <- gevQuantile(prob, 0, scale, shape)[1L, 1L]
        cj <- at$g[[j]]
        theta[[j]] <- theta[[j]] + (x - offset - at$p[1L, "loc"]) / cj
        list(theta = theta,
             chain = function(g) g[nuisance] - g[[j]] * at$g[nuisance] / cj)
    })
}

# ---- confint -----------------------------------------------------------------

confint.gevFit <- function(object, parm, level = 0.95,
                           method = c("wald", "profile"),
                           type = c("sandwich", "hessian"), ...) {
    noExtraArguments("confint", ...)
    method <- match.arg(method)
    type <- match.arg(type)
    fitLevel(level)
    v <- vcov(object, type = type)
    estimated <- rownames(v)
    parm <- fitParm(if (!missing(parm)) parm, estimated, "coefficients")
    out <- fitIntervalMatrix(parm, level)
    se <- sqrt(diag(v))[parm]
    estimate <- object$coefficients[parm]
    if (method == "wald") {
        out[] <- fitWald(estimate, se, level)
        return(out)
    }
    J <- crossprod(object$scores)
    for (name in parm) {
        scale <- if (type == "hessian") 1 else
            fitProfileScale(object$information, J, match(name, estimated))
        if (!is.finite(scale) || !is.finite(se[[name]])) next
        out[name, ] <- fitProfileInterval(coefficientProfile(object, name),
                                          estimate[[name]], se[[name]],
                                          object$logLik, level, scale,
                                          what = sprintf("'%s'", name))
    }
    out
}

# Interval ends of return levels (matrices like rl$level) at the rows of
# the site designs `site`: delta, level -+ z se; profile, the (scaled)
# profile of each level. `rl` holds the levels and the standard errors of
# type `type`.
levelIntervals <- function(fit, period, site, trend, rl, level, interval, type) {
    if (interval == "delta") {
        z <- stats::qnorm((1 + level) / 2)
        return(list(lower = rl$level - z * rl$se, upper = rl$level + z * rl$se))
    }
    scale <- if (type == "hessian") rl$se^0 else
        (returnLevelAt(fit, period, site, trend, TRUE, "hessian")$se / rl$se)^2
    lower <- upper <- rl$level * NA_real_
    for (i in seq_len(nrow(rl$level))) {
        place <- lapply(site, function(m) m[i, , drop = FALSE])
        for (k in seq_along(period)) {
            if (!is.finite(rl$level[i, k]) || !is.finite(scale[i, k])) next
            profile <- levelProfile(fit, 1 - 1 / period[[k]], place, trend)
            ends <- fitProfileInterval(profile, rl$level[i, k], rl$se[i, k],
                                       fit$logLik, level, scale[i, k],
                                       what = sprintf("the return level of period %g at place %d",
                                                      period[[k]], i),
                                       fun = "returnLevel")
            lower[i, k] <- ends[[1L]]
            upper[i, k] <- ends[[2L]]
        }
    }
    list(lower = lower, upper = upper)
}

# ---- anova -------------------------------------------------------------------

# Adjusted likelihood-ratio tests of nested fits of the same maxima, in
# anova.lm's layout, each fit against the one before it (by the number of
# estimated coefficients). A smaller fit is nested in a larger where its
# coefficients are some of the larger's, with the same design columns, and
# the restriction holds the others at 0 (a term left out) or at the
# smaller fit's fixed values. The statistic is Chandler and Bate's (2007)
# vertical adjustment with H and J of the larger fit
# (R/fitting-inference.R), chi-square on the number of restrictions.
anova.gevFit <- function(object, ...) {
    fits <- fitAnovaFits(object, list(...), "gevFit", not = "maxStableMargins")
    first <- fits[[1L]]
    for (fit in fits[-1L])
        if (!identical(fit$maxima, first$maxima) ||
            !identical(unname(fit$design$coords), unname(first$design$coords)))
            kbStop("anova(): the fits are of different data (maxima or sites); ",
                   "a likelihood-ratio test compares fits of the same data")
    df <- vapply(fits, function(f) f$df, 0L)
    if (anyDuplicated(df))
        kbStop("anova(): two fits have the same number of estimated ",
               "coefficients (", df[anyDuplicated(df)], "); nested fits differ in it")
    fits <- fits[order(df)]
    n <- length(fits)
    table <- fitAnovaTable(vapply(fits, function(f) f$df, 0L),
                           vapply(fits, function(f) f$logLik, 0))
    for (k in seq_len(n)[-1L]) {
        test <- adjustedTest(fits[[k - 1L]], fits[[k]], k)
        table[k, c("Chisq", "Chi Df", "Pr(>Chisq)")] <-
            list(test$statistic, test$df, test$p.value)
    }
    calls <- vapply(fits, function(f) deparse1(f$call), "")
    structure(table, heading = c(
        paste("Adjusted likelihood-ratio tests of GEV independence-likelihood",
              "fits\n(Chandler and Bate's vertical adjustment, H and J of the",
              "larger fit)\n"),
        paste0(paste0("Model ", seq_len(n), ": ", calls, collapse = "\n"), "\n")),
        class = c("anova", "data.frame"))
}

# The restriction of `alternative` that gives `null` (a named vector of
# the values the null holds, on the alternative's free coefficients), or
# an error saying why the fits are not nested.
nullRestriction <- function(null, alternative, k) {
    notNested <- function(why)
        kbStop("anova(): Model ", k - 1L, " is not nested in Model ", k, ": ", why)
    small <- names(null$coefficients)
    large <- names(alternative$coefficients)
    if (!all(small %in% large))
        notNested(paste0("it has coefficients the larger fit has not (",
                         paste0("'", setdiff(small, large), "'", collapse = ", "), ")"))
    columns <- function(fit) {
        d <- fit$design
        stats::setNames(unlist(lapply(c(d$site, d$temporal), function(m)
            lapply(seq_len(ncol(m)), function(j) m[, j])), recursive = FALSE),
            d$names)
    }
    if (!identical(columns(null)[small], columns(alternative)[small]))
        notNested("a coefficient of both has different design columns")
    freeLarge <- colnames(alternative$scores)
    freeSmall <- colnames(null$scores)
    if (!all(freeSmall %in% freeLarge))
        notNested("a coefficient it estimates is held fixed in the larger fit")
    restricted <- setdiff(freeLarge, freeSmall)
    values <- stats::setNames(numeric(length(restricted)), restricted)
    heldSmall <- intersect(restricted, small)
    values[heldSmall] <- null$coefficients[heldSmall]
    values
}

adjustedTest <- function(null, alternative, k) {
    restricted <- nullRestriction(null, alternative, k)
    free <- colnames(alternative$scores)
    theta <- alternative$coefficients
    objective <- function(point) {
        full <- theta
        full[free] <- point
        gevLogLikelihood(alternative$maxima, alternative$design, full)$value
    }
    estimate <- theta[free]
    # The search under the null starts from the null fit's estimate.
    start <- estimate
    shared <- intersect(free, names(null$coefficients))
    start[shared] <- null$coefficients[shared]
    start[names(restricted)] <- restricted
    fitAdjustedRatio(objective, estimate, alternative$information,
                     crossprod(alternative$scores), restricted,
                     alternative$control, start = start)
}

# ---- Residuals and fitted margins --------------------------------------------

# Each maximum on the standard Gumbel scale through its fitted margin,
# -log(-log F(y)) = log of its unit Frechet value: a matrix like the
# maxima, NA where a maximum is missing.
residuals.gevFit <- function(object, ...) {
    noExtraArguments("residuals", ...)
    log(frechet(object))
}

# The fitted GEV parameters of every block and site: an array blocks x
# sites x (loc, scale, shape).
fitted.gevFit <- function(object, ...) {
    noExtraArguments("fitted", ...)
    d <- object$design
    p <- gevParameters(d$site, d$temporal, object$coefficients)
    nBlocks <- nrow(object$maxima)
    out <- array(NA_real_, c(nBlocks, d$nSites, 3L),
                 dimnames = list(rownames(object$maxima),
                                 colnames(object$maxima), gevParts))
    for (part in gevParts) {
        trend <- if (nrow(p$trend)) p$trend[, part] else numeric(nBlocks)
        out[, , part] <- outer(trend, p$site[, part], "+")
    }
    out
}
