# The parameters of a fit: their bounds (from the bounds table of
# R/checks-arguments.R), the map of each to the real line that the
# optimiser searches, and the checks of the caller's `start` and `fixed`.
#
# A parameter with bounds a < x < b (either may be infinite) is searched as
#   t = x                     no finite bound,
#   t = log(x - a)            x = a + exp(t),                dx/dt = exp(t),
#   t = log(b - x)            x = b - exp(t),                dx/dt = -exp(t),
#   t = qlogis((x - a) / w)   x = a + w plogis(t), w = b - a, dx/dt = w dlogis(t).
# A closed bound is reached only in the limit |t| -> Inf; a fit whose
# coordinate runs far out is judged at the bound (fitNearBounds).

# The parameter table: for each name of `bounds` (a named list of bounds()
# entries), its bounds and its map.
fitParameterTable <- function(bounds) {
    lapply(bounds, function(b) {
        b$map <- if (is.finite(b$lower) && is.finite(b$upper)) "logistic" else
            if (is.finite(b$lower)) "lower" else
                if (is.finite(b$upper)) "upper" else "identity"
        b
    })
}

# The entries for parameters with no bound (an angle, a trend coefficient).
fitUnbounded <- function(says = "may be any number")
    bounds(-Inf, Inf, says = says)

fitToReal <- function(values, table)
    vapply(names(table), function(name) {
        b <- table[[name]]
        x <- values[[name]]
        switch(b$map, identity = x, lower = log(x - b$lower),
               upper = log(b$upper - x),
               logistic = stats::qlogis((x - b$lower) / (b$upper - b$lower)))
    }, 0)

fitFromReal <- function(point, table) {
    values <- lapply(seq_along(table), function(k) {
        b <- table[[k]]
        t <- point[[k]]
        switch(b$map, identity = t, lower = b$lower + exp(t),
               upper = b$upper - exp(t),
               logistic = b$lower + (b$upper - b$lower) * stats::plogis(t))
    })
    names(values) <- names(table)
    values
}

# dx/dt of each parameter at `point`: the diagonal Jacobian that carries a
# covariance on the real line to the parameters' own scale, D V D.
fitJacobian <- function(point, table)
    vapply(seq_along(table), function(k) {
        b <- table[[k]]
        t <- point[[k]]
        switch(b$map, identity = 1, lower = exp(t), upper = -exp(t),
               logistic = (b$upper - b$lower) * stats::dlogis(t))
    }, 0)

# An interval as a reader writes it: "(0, 2]", "[0.5, Inf)".
fitInterval <- function(b)
    sprintf("%s%s, %s%s", if (b$openLower || !is.finite(b$lower)) "(" else "[",
            if (b$lower == 2^-52) "2^-52" else format(b$lower),
            format(b$upper), if (is.finite(b$upper)) "]" else ")")

fitInsideBounds <- function(x, b)
    (if (b$openLower) x > b$lower else x >= b$lower) && x <= b$upper

# The caller's named values (`start` or `fixed`): a named list of single
# numbers or a named numeric vector, each name one of the table's, each
# value finite and inside its bounds. Returns a named list.
fitNamedValues <- function(x, table, argument) {
    if (is.null(x) || !length(x)) return(list())
    if (is.list(x) && all(vapply(x, function(v) is.numeric(v) && length(v) == 1L,
                                 TRUE)))
        x <- unlist(x)
    if (!is.numeric(x) || is.null(names(x)) || any(names(x) == "") ||
        anyDuplicated(names(x)))
        kbStop("'", argument, "' must be a named list (or a named numeric ",
               "vector) of single numbers with distinct names")
    unknown <- setdiff(names(x), names(table))
    if (length(unknown))
        kbStop("'", argument, "' names ",
               paste0("'", unknown, "'", collapse = ", "), ", which ",
               if (length(unknown) == 1L) "is" else "are",
               " not a parameter estimated here; it may name ",
               paste0("'", names(table), "'", collapse = ", "))
    for (name in names(x)) {
        value <- x[[name]]
        if (!is.finite(value))
            kbStop(argument, "$", name, " = ", format(value),
                   " is not a finite number")
        b <- table[[name]]
        if (!fitInsideBounds(value, b))
            kbStop(argument, "$", name, " = ", format(value), " is outside ",
                   fitInterval(b), ": '", name, "' ", b$says)
    }
    as.list(x)
}

# A start strictly inside its bounds: one on a closed bound (a madogram's
# start at a cap, say) is moved in, so that the search has a slope to
# follow and a finite coordinate to start from; the interior is as given.
fitMoveInside <- function(values, table, share = 0.05) {
    for (name in intersect(names(values), names(table))) {
        b <- table[[name]]
        x <- values[[name]]
        width <- if (is.finite(b$upper - b$lower)) b$upper - b$lower else
            max(1, abs(x))
        if (is.finite(b$lower) && x <= b$lower) x <- b$lower + share * width
        if (is.finite(b$upper) && x >= b$upper) x <- b$upper - share * width
        values[[name]] <- x
    }
    values
}

# An error naming the start value that makes the log-likelihood
# non-finite. `objective(values)` is the log-likelihood from a start of
# named values (a subset of `given`, the caller's start; the fit supplies
# the others as it would without them), NULL, NA or +-Inf where it cannot
# be evaluated. A value whose removal makes it finite is named; where
# none is, all are. Warnings of the evaluation (a density's "NaNs
# produced", say) are muffled: the error says what went wrong.
fitCheckStart <- function(objective, given, argument = "start") {
    finiteAt <- function(values) {
        value <- withCallingHandlers(
            tryCatch(objective(values), error = function(e) NULL),
            warning = function(w) invokeRestart("muffleWarning"))
        length(value) == 1L && is.finite(value)
    }
    if (finiteAt(given)) return(invisible(given))
    culprits <- Filter(function(name) finiteAt(given[names(given) != name]),
                       names(given))
    shown <- if (length(culprits)) culprits else names(given)
    kbStop("the log-likelihood is not finite at ",
           paste0(argument, "$", shown, " = ",
                  vapply(shown, function(n) format(given[[n]]), ""),
                  collapse = ", "),
           if (length(culprits)) " (it is finite without it)" else
               if (length(given) > 1L) " (taken together)",
           "; give another value in '", argument, "'")
}
