# The search for a maximum of a log-likelihood on the real line (the
# parameters mapped by R/fitting-parameters.R): its settings, the search
# from one start, the restarts, and what a fit says when it went wrong.

# Settings of every fit, with one meaning each:
#   maxit   iterations of the search (nlminb's iter.max and eval.max,
#           Nelder-Mead's maxit),
#   reltol  its relative tolerance on the log-likelihood,
#   tol     the tolerance of a one-parameter search (optimize()), on the
#           real line,
#   trace   passed to the optimiser: 0 is silent,
#   starts  how many starts are optimised (the first and starts - 1 more
#           spread about it); 1 optimises the first only.
# A fit adds its own settings (a model bound that is a setting, say) in
# `settings`, a named list of their defaults, and checks their values; a
# setting named as one of the above is that fit's default for it, where a
# fit has reason to differ: gevFit's concave likelihood needs one start, a
# likelihood that sums many terms may want another reltol.
fitControlDefaults <- list(maxit = 1000L, reltol = 1e-10, tol = 1e-7,
                           trace = 0L, starts = 3L)

fitControl <- function(control, settings = list()) {
    shared <- fitControlDefaults
    shared[names(settings)] <- settings
    control <- controlSettings(control, shared)
    wholeAtLeastOne <- function(name) {
        x <- control[[name]]
        if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 ||
            x != round(x))
            kbStop("'control$", name, "' must be a single whole number >= 1")
        as.integer(x)
    }
    control$maxit <- wholeAtLeastOne("maxit")
    control$starts <- wholeAtLeastOne("starts")
    for (name in c("reltol", "tol"))
        if (nonNegativeScalar(control[[name]], paste0("control$", name)) == 0)
            kbStop("'control$", name, "' must be positive")
    trace <- control$trace
    if (is.logical(trace) && length(trace) == 1L && !is.na(trace))
        trace <- as.integer(trace)
    control$trace <- as.integer(nonNegativeScalar(trace, "control$trace"))
    control
}

# One search for the minimum of `objective` (minus the log-likelihood, Inf
# where it cannot be evaluated) from `origin`: optimize() on an interval of
# three decades either side when there is one coordinate, else PORT's
# quasi-Newton search (nlminb, with `gradient` where the model has one),
# and Nelder-Mead where nlminb stops short (a singular or false
# convergence on a ridge). `bracket = FALSE` takes nlminb for one
# coordinate too (a coordinate with no natural scale). Returns list(point, value, convergence,
# message, iterations); message NULL where it converged.
fitSearch <- function(objective, origin, control, gradient = NULL,
                      bracket = length(origin) == 1L) {
    if (bracket) {
        # Large but finite: optimize() cannot compare Inf.
        bounded <- function(t) {
            value <- objective(t)
            if (is.finite(value)) value else .Machine$double.xmax
        }
        interval <- origin + c(-1, 1) * log(1000)
        found <- stats::optimize(bounded, interval, tol = control$tol)
        onEdge <- min(abs(found$minimum - interval)) < 10 * control$tol
        return(list(point = found$minimum, value = found$objective,
                    convergence = as.integer(onEdge),
                    message = if (onEdge) "the search reached the edge of its interval",
                    iterations = NA_integer_))
    }
    found <- stats::nlminb(origin, objective, gradient,
                           control = list(rel.tol = control$reltol,
                                          eval.max = control$maxit,
                                          iter.max = control$maxit,
                                          trace = control$trace))
    if (found$convergence == 0L)
        return(list(point = found$par, value = found$objective, convergence = 0L,
                    message = NULL, iterations = found$iterations))
    polished <- stats::optim(found$par, objective, method = "Nelder-Mead",
                             control = list(maxit = control$maxit,
                                            reltol = control$reltol,
                                            trace = control$trace))
    list(point = polished$par, value = polished$value,
         convergence = polished$convergence,
         message = if (polished$convergence == 1L)
             "Nelder-Mead reached 'control$maxit' iterations" else
                 if (polished$convergence != 0L) polished$message,
         iterations = found$iterations + polished$counts[["function"]])
}

# The further starts: `count - 1` points about `origin` on the real line,
# each moving the coordinates `spread` (indices) by a fixed pattern: all up
# by `step` units (one: a factor e for a positive parameter), all down,
# then alternating, then the same twice as far. Deterministic, so that a
# fit is repeated exactly.
fitSpreadStarts <- function(origin, spread, count, step = 1) {
    if (count <= 1L || !length(spread)) return(list(origin))
    m <- length(spread)
    alternate <- rep_len(c(1, -1), m)
    patterns <- list(rep(1, m), rep(-1, m), alternate, -alternate)
    starts <- list(origin)
    for (k in seq_len(count - 1L)) {
        move <- patterns[[(k - 1L) %% length(patterns) + 1L]] *
            (1 + (k - 1L) %/% length(patterns))
        point <- origin
        point[spread] <- point[spread] + step * move
        starts[[k + 1L]] <- point
    }
    starts
}

# Every start searched by `search(origin)` (a list as fitSearch's), the
# best kept. A later start replaces the first only where it is better by
# more than `tolerance` of log-likelihood, so that the digits an optimiser
# leaves do not change a result the first start found. Returns the best
# search with `optima`, the minimum each start reached, and `spread`, the
# largest difference between them (Inf where a start failed).
fitMultiStart <- function(origins, search, tolerance = 1e-6) {
    best <- NULL
    optima <- numeric(length(origins))
    for (k in seq_along(origins)) {
        found <- search(origins[[k]])
        optima[[k]] <- found$value
        if (is.null(best) || found$value < best$value - tolerance) {
            best <- found
            best$startUsed <- k
        }
    }
    best$optima <- -optima
    best$spread <- max(optima) - min(optima)
    best
}

# The warning of a search that did not converge, of class
# kestrelbannerConvergenceWarning, naming the reason and the iterations.
fitConvergenceWarning <- function(fun, found) {
    if (found$convergence == 0L) return(invisible(NULL))
    used <- if (is.na(found$iterations)) "" else
        paste0(" after ", found$iterations, " iterations")
    fitWarning("kestrelbannerConvergenceWarning",
               fun, ": not converged", used, ": ", found$message,
               "; the estimates may not be the maximum (raise 'control$maxit' ",
               "or give another 'start')",
               fields = list(reason = found$message, iterations = found$iterations))
}

# A classed warning (and "kestrelbannerWarning"), with `fields` kept in
# the condition, as kbError() makes errors.
fitWarning <- function(class, ..., fields = list())
    warning(structure(class = c(class, "kestrelbannerWarning", "warning", "condition"),
                      c(list(message = paste0(...), call = NULL), fields)))

# The coordinates that ran towards a closed bound: beyond `limit` on the
# real line (a logistic coordinate of 9 is 1.2e-4 of the width from the
# bound, a log one 1.2e-4 above it), or on the bound itself. Open bounds
# (a positive variance) are never reached: the model has no value there.
fitNearBounds <- function(point, table, limit = 9) {
    near <- vapply(seq_along(table), function(k) {
        b <- table[[k]]
        t <- point[[k]]
        towardsLower <- switch(b$map, lower = -t, logistic = -t, upper = t,
                               identity = -Inf) > limit
        towardsUpper <- switch(b$map, logistic = t, upper = -t,
                               -Inf) > limit
        (towardsLower && is.finite(b$lower) && !b$openLower) ||
            (towardsUpper && is.finite(b$upper))
    }, TRUE)
    stats::setNames(vapply(which(near), function(k) {
        b <- table[[k]]
        x <- fitFromReal(point, table)[[k]]
        if (abs(x - b$lower) <= abs(b$upper - x)) b$lower else b$upper
    }, 0), names(table)[near])
}

# The parameters confirmed at a bound: each of `near` (a named vector of
# bound values) held there by `refit(name, value)`, which returns the
# log-likelihood of the fit with it held (NULL where it cannot be
# evaluated), losing less than `tolerance` of log-likelihood. The loss is
# absolute: at a bound of 0 a relative one would never be met.
fitConfirmBounds <- function(near, logLik, refit, tolerance = 0.01) {
    held <- vapply(names(near), function(name) {
        value <- refit(name, near[[name]])
        !is.null(value) && is.finite(value) && logLik - value < tolerance
    }, TRUE)
    near[held]
}

fitBoundaryWarning <- function(fun, atBound) {
    if (!length(atBound)) return(invisible(NULL))
    fitWarning("kestrelbannerBoundaryWarning",
               fun, ": ", paste0("'", names(atBound), "' is at its bound ",
                                 format(atBound), collapse = "; "),
               " (held there for the standard errors, which are NA for it)",
               fields = list(parameters = atBound))
}
