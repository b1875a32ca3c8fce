# Inference at a maximum of a (composite) log-likelihood l with p free
# parameters and, for a composite one, n independent blocks:
#   H = -d2 l / dtheta2,        J = sum_b u_b u_b',  u_b = dl_b/dtheta,
#   Godambe information G = H J^-1 H, its inverse H^-1 J H^-1 (the
#   sandwich), and CLIC = -2 l + 2 tr(J H^-1) (Varin and Vidoni 2005).
# For a full likelihood (a Gaussian field, one site of independent years)
# H^-1 alone is the covariance. Profiles and tests take the objective, the
# estimate, H and J, so that every fit's confint() and anova() are thin.
# H, J and the objective must be on the same scale of the parameters: the
# real line of the search, or the parameters' own, as the caller chooses.

# The Hessian of `f` at `point` by central differences (f a log-likelihood:
# negative definite at an interior maximum). f(point) may be given.
fitHessian <- function(f, point, steps = 1e-3 * pmax(abs(point), 1),
                       f0 = f(point)) {
    p <- length(point)
    hessian <- matrix(0, p, p)
    unit <- function(k) replace(numeric(p), k, steps[[k]])
    for (k in seq_len(p)) {
        ek <- unit(k)
        hessian[k, k] <- (f(point + ek) - 2 * f0 + f(point - ek)) / steps[[k]]^2
        for (l in seq_len(k - 1L)) {
            el <- unit(l)
            hessian[k, l] <- hessian[l, k] <-
                (f(point + ek + el) - f(point + ek - el) - f(point - ek + el) +
                     f(point - ek - el)) / (4 * steps[[k]] * steps[[l]])
        }
    }
    dimnames(hessian) <- list(names(point), names(point))
    hessian
}

# The block scores (blocks x parameters) by central differences of
# `blocks(point)`, the vector of the blocks' log-likelihoods.
fitScores <- function(blocks, point, steps = 1e-4 * pmax(abs(point), 1)) {
    columns <- lapply(seq_along(point), function(k) {
        e <- replace(numeric(length(point)), k, steps[[k]])
        (blocks(point + e) - blocks(point - e)) / (2 * steps[[k]])
    })
    scores <- do.call(cbind, columns)
    colnames(scores) <- names(point)
    scores
}

# The inverse of an information matrix, through its correlation form (a
# coefficient of coordinates in metres and an intercept differ by orders of
# magnitude, which solve() would take for singularity). Where the matrix is
# not positive definite (singular: a parameter the data do not determine;
# indefinite: not a maximum) a warning of class
# kestrelbannerInformationWarning says so and the inverse is NA.
# `symmetrise = FALSE` returns solve()'s inverse as it comes, for a fit
# whose covariances are products that are symmetrised afterwards.
fitInverseInformation <- function(information, fun, what = "observed information",
                                  symmetrise = TRUE) {
    p <- nrow(information)
    failed <- function(reason) {
        fitWarning("kestrelbannerInformationWarning", fun, ": the ", what,
                   " is ", reason, "; the standard errors are NA",
                   fields = list(reason = reason))
        matrix(NA_real_, p, p, dimnames = dimnames(information))
    }
    if (!p) return(information)
    if (!all(is.finite(information))) return(failed("not finite"))
    scale <- sqrt(abs(diag(information)))
    scale[scale == 0] <- 1
    scaled <- information / outer(scale, scale)
    scaled <- (scaled + t(scaled)) / 2
    values <- eigen(scaled, symmetric = TRUE, only.values = TRUE)$values
    if (min(values) < -1e-8 * max(abs(values)))
        return(failed("indefinite (the estimate is not a maximum)"))
    if (min(values) <= 1e-12 * max(abs(values)))
        return(failed("singular (a parameter is not determined by the data)"))
    inverse <- solve(scaled) / outer(scale, scale)
    if (symmetrise) inverse <- (inverse + t(inverse)) / 2
    dimnames(inverse) <- dimnames(information)
    inverse
}

# The Godambe sandwich of H (the information, -Hessian) and J (from the
# block scores): list(vcov = H^-1 J H^-1, hessian = H^-1, penalty =
# tr(J H^-1)), NA where H cannot be inverted.
fitSandwich <- function(H, scores, fun, symmetrise = TRUE) {
    J <- crossprod(scores)
    inverse <- fitInverseInformation(H, fun, symmetrise = symmetrise)
    vcov <- inverse %*% J %*% inverse
    vcov <- (vcov + t(vcov)) / 2
    dimnames(vcov) <- dimnames(H)
    list(vcov = vcov, hessian = inverse, J = J,
         penalty = sum(diag(J %*% inverse)))
}

fitCLIC <- function(logLik, penalty) -2 * logLik + 2 * penalty

# A covariance on the real line carried to the parameters' own scale by
# the Jacobian's diagonal dx/dt.
fitNaturalCovariance <- function(vcov, jacobian) {
    out <- vcov * outer(jacobian, jacobian)
    dimnames(out) <- dimnames(vcov)
    out
}

# The profile of a quantity psi by a walk along its ridge. search(x, from)
# maximises the log-likelihood over the nuisance coordinates with psi held
# at x, starting from the nuisance point `from`, and returns list(point,
# value (the maximum found), convergence (0 where it converged)). Each
# search starts from the nuisance maximum at the nearest x profiled so far
# (`estimate`, at psi's estimate `centre`, before any), so that a walk out
# along the profile follows its ridge and a walk on the other side starts
# afresh. Far out the nuisance maximum can move fast: a start far back on
# the ridge can lie outside the model's region, or its search stall far
# below the ridge, and a value below the profile makes the interval too
# narrow. So a search that does not converge walks there along the ridge:
# from the nearest point of it, a step of half the way, halved (at most
# `halvings` times) until its search converges, then a new try, and so
# on. Only converged searches mark the ridge; one that stops where the
# likelihood cannot be evaluated (nlminb reports convergence at a start
# outside the region) has not converged. Returns function(x), the profile
# at x: the best search's value, marked "unsettled" where that search found
# a finite value but did not converge (the profile may be higher there).
fitProfileWalk <- function(search, centre, estimate, halvings = 8L) {
    visited <- centre
    optima <- list(estimate)
    nearest <- function(x) which.min(abs(visited - x))
    settled <- function(found) found$convergence == 0L && is.finite(found$value)
    searchAt <- function(x) {
        found <- search(x, optima[[nearest(x)]])
        found$settled <- settled(found)
        if (found$settled) {
            visited <<- c(visited, x)
            optima[[length(optima) + 1L]] <<- found$point
        }
        found
    }
    function(x) {
        found <- searchAt(x)
        from <- visited[[nearest(x)]]
        step <- (x - from) / 2
        smallest <- abs(step) * 2^-halvings
        searches <- 0L
        while (!found$settled && abs(step) > smallest && searches < 4L * halvings) {
            searches <- searches + 1L
            if (!searchAt(from + step)$settled) {
                step <- step / 2
                next
            }
            from <- from + step
            step <- (x - from) / 2
            again <- searchAt(x)
            searches <- searches + 1L
            if (again$settled || isTRUE(again$value > found$value)) found <- again
        }
        if (found$settled || !is.finite(found$value)) return(found$value)
        structure(found$value, unsettled = TRUE)
    }
}

# The profile of `objective` (a log-likelihood of the whole point, on the
# real line of the search) in coordinate `k`: a function of its value
# returning the maximum over the others, by the walk above with the fit's
# own search.
fitProfile <- function(objective, estimate, k, control) {
    heldAt <- function(value) function(rest) {
        point <- estimate
        point[-k] <- rest
        point[[k]] <- value
        v <- objective(point)
        if (length(v) == 1L && is.finite(v)) -v else Inf
    }
    if (length(estimate) == 1L) return(function(value) -heldAt(value)(numeric()))
    fitProfileWalk(function(value, from) {
        found <- fitSearch(heldAt(value), from, control, bracket = FALSE)
        found$value <- -found$value
        found
    }, estimate[[k]], estimate[-k])
}

# The Pace, Salvan and Sartori (2011) scale of the profile statistic of
# parameter k: W (H^-1)_kk / (G^-1)_kk is chi-square on 1 df for a
# composite likelihood, where W itself is not. 1 for a full likelihood
# (J = NULL) or where the sandwich is NA.
fitProfileScale <- function(H, J = NULL, k) {
    if (is.null(J)) return(1)
    inverse <- tryCatch(solve(H), error = function(e) NULL)
    if (is.null(inverse)) return(NA_real_)
    sandwich <- inverse %*% J %*% inverse
    inverse[k, k] / sandwich[k, k]
}

# The profile interval {x : scale 2 (logLik - profile(x)) <= qchisq(level, 1)}
# about `estimate`, each end found by uniroot() after stepping out from
# the estimate by se, 2 se, 4 se, ... (`reach` doublings) until the
# statistic passes the quantile or the bound of the parameter (`lower`,
# `upper`) is met. An end not met within the bound is the bound; one not
# met within the reach is -Inf or Inf (on the real line of a bounded
# parameter: its bound). A profile that cannot be evaluated counts as
# beyond the quantile. A point counted beyond it where the profile is
# marked "unsettled" (fitProfileWalk) may lie inside: a warning of class
# kestrelbannerConvergenceWarning, from `fun`, says that the interval of
# `what` may be too narrow.
fitProfileInterval <- function(profile, estimate, se, logLik, level,
                               scale = 1, lower = -Inf, upper = Inf,
                               tol = 1e-8, reach = 6L, what = "the parameter",
                               fun = "confint") {
    target <- stats::qchisq(level, 1)
    doubtful <- FALSE
    excess <- function(x) {
        value <- profile(x)
        if (!is.finite(value)) return(target)
        beyond <- scale * 2 * (logLik - as.vector(value)) - target
        if (beyond >= 0 && isTRUE(attr(value, "unsettled"))) doubtful <<- TRUE
        beyond
    }
    step <- if (is.finite(se) && se > 0) se else max(abs(estimate), 1) / 10
    side <- function(direction) {
        limit <- if (direction > 0) upper else lower
        inner <- estimate
        below <- -target
        for (k in 0:reach) {
            outer <- estimate + direction * step * 2^k
            if (direction * (outer - limit) >= 0) {
                outer <- limit
                if (!is.finite(outer)) return(limit)
            }
            above <- excess(outer)
            if (above >= 0) {
                ends <- if (direction > 0) c(inner, outer) else c(outer, inner)
                values <- if (direction > 0) c(below, above) else c(above, below)
                return(stats::uniroot(excess, ends, f.lower = values[[1L]],
                                      f.upper = values[[2L]],
                                      tol = tol * step)$root)
            }
            if (outer == limit) return(limit)
            inner <- outer
            below <- above
        }
        direction * Inf
    }
    ends <- c(side(-1), side(1))
    if (doubtful)
        fitWarning("kestrelbannerConvergenceWarning", fun, ": the profile of ",
                   what, " was not maximised at a point its interval counts ",
                   "beyond an end (the search there did not converge); the ",
                   "interval may be too narrow")
    ends
}

# The likelihood-ratio test of a null fit against the alternative that
# nests it: 2 (logLik1 - logLik0) on df restrictions. Where `onBound` of
# the restrictions put a parameter on a closed bound (a nugget of 0), the
# null distribution is the mixture sum_j choose(b, j) 2^-b chi2(df - b + j)
# over j = 0..b (Self and Liang 1987; exact for one such parameter, as a
# nugget, and for several whose estimates are independent), not chi2(df).
# A statistic below `zero` is 0: the two maxima are the same but for the
# optimisers' last digits, and a mixture's point mass at 0 must count it.
# list(statistic, df, p.value, mixture).
fitLikelihoodRatio <- function(logLik1, logLik0, df, onBound = 0L, zero = 1e-6) {
    statistic <- 2 * (logLik1 - logLik0)
    if (statistic < zero) statistic <- 0
    j <- 0:onBound
    weights <- choose(onBound, j) / 2^onBound
    dfs <- df - onBound + j
    tails <- ifelse(dfs == 0, as.numeric(statistic <= 0),
                    stats::pchisq(statistic, pmax(dfs, 1), lower.tail = FALSE))
    tails[dfs == 0] <- as.numeric(statistic <= 0)
    list(statistic = statistic, df = df,
         p.value = sum(weights * tails), mixture = onBound > 0L)
}

# The adjusted likelihood-ratio statistic for a composite likelihood
# (Chandler and Bate 2007, vertical adjustment): with d = theta - theta-hat,
#   l_A(theta) = l(theta-hat) + r(d) {l(theta) - l(theta-hat)},
#   r(d) = d'G d / d'H d,  G = H J^-1 H,
# maximised over the free coordinates with those of `restricted` (a named
# vector of values on the objective's scale) held; 2 {l(theta-hat) - max
# l_A} is then chi-square on length(restricted) df. `objective` is l of
# the whole point, `estimate` its maximiser (named), H and J at it; the
# search under the null starts from `start` (the null fit's estimate, say)
# with the restricted coordinates set.
fitAdjustedRatio <- function(objective, estimate, H, J, restricted, control,
                             start = estimate) {
    G <- H %*% solve(J, H)
    top <- objective(estimate)
    adjusted <- function(point) {
        d <- point - estimate
        curvature <- sum(d * (H %*% d))
        ratio <- if (curvature > 0) sum(d * (G %*% d)) / curvature else 1
        top + ratio * (objective(point) - top)
    }
    held <- match(names(restricted), names(estimate))
    start[held] <- restricted
    free <- setdiff(seq_along(estimate), held)
    best <- if (!length(free)) adjusted(start) else {
        found <- fitSearch(function(rest) {
            point <- start
            point[free] <- rest
            v <- adjusted(point)
            if (is.finite(v)) -v else Inf
        }, start[free], control, bracket = FALSE)
        -found$value
    }
    statistic <- max(0, 2 * (top - best))
    list(statistic = statistic, df = length(restricted),
         p.value = stats::pchisq(statistic, length(restricted), lower.tail = FALSE))
}

# ---- Confidence intervals -------------------------------------------------------

# The checked confidence level of an interval.
fitLevel <- function(level) {
    if (!is.numeric(level) || length(level) != 1L || !is.finite(level) ||
        level <= 0 || level >= 1)
        kbStop("'level' must be a single number between 0 and 1")
    level
}

# confint's `parm` as names: every estimated one where it is NULL (missing),
# numbers as positions in `estimated`; anything else is an error listing
# what can be asked for, with `note` saying why something is not there.
fitParm <- function(parm, estimated, noun = "parameters", note = NULL) {
    if (is.null(parm)) return(estimated)
    if (is.numeric(parm)) parm <- estimated[parm]
    if (!is.character(parm) || anyNA(parm) || !all(parm %in% estimated))
        kbStop("'parm' must name estimated ", noun, " (or give their numbers): ",
               paste0("'", estimated, "'", collapse = ", "), note)
    parm
}

# An empty interval matrix, one row per parameter, with confint.lm's
# column names ("2.5 %", "97.5 %").
fitIntervalMatrix <- function(parm, level)
    matrix(NA_real_, length(parm), 2L, dimnames = list(parm,
        paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE,
                     scientific = FALSE, digits = 3L), "%")))

# Wald interval ends, estimate -+ z se, as the two columns of a matrix.
fitWald <- function(estimate, se, level) {
    z <- stats::qnorm((1 + level) / 2)
    cbind(estimate - z * se, estimate + z * se)
}

# ---- Tests of nested fits ---------------------------------------------------------

# The fits an anova() method was given, every one of class `class` (and
# none of class `not`), at least two.
fitAnovaFits <- function(object, others, class, not = NULL) {
    fits <- c(list(object), others)
    if (length(fits) < 2L)
        kbStop("anova() of a ", class, " needs two or more nested fits to compare")
    if (!all(vapply(fits, inherits, TRUE, class)) ||
        !is.null(not) && any(vapply(fits, inherits, TRUE, not)))
        kbStop("anova(): every argument must be a ", class)
    fits
}

# anova.lm's table for fits in increasing order of their degrees of
# freedom `df`, the test columns to be filled row by row.
fitAnovaTable <- function(df, logLik)
    data.frame(Df = df, logLik = logLik, Chisq = NA_real_, `Chi Df` = NA_integer_,
               `Pr(>Chisq)` = NA_real_, check.names = FALSE,
               row.names = paste("Model", seq_along(df)))
