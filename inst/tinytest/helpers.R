# Plain-R references for the tests: the five correlation models written out
# from their formulas, and site-to-location distances.

refCovariance <- function(h, model, sill, range, smooth, smooth2 = NULL) {
    x <- h / range
    value <- switch(model,
        whittleMatern = sill * 2^(1 - smooth) / gamma(smooth) * x^smooth *
            besselK(x, smooth),
        cauchy = sill * (1 + x^2)^(-smooth),
        powerExp = sill * exp(-x^smooth),
        bessel = sill * 2^smooth * gamma(smooth + 1) * x^(-smooth) *
            besselJ(x, smooth),
        caugen = sill * (1 + x^smooth2)^(-smooth / smooth2))
    value[h == 0] <- sill
    value
}

# Distances from every site (rows of a) to every location (rows of b).
crossDistance <- function(a, b) {
    a <- as.matrix(a)
    b <- as.matrix(b)
    d <- as.matrix(dist(rbind(a, b)))
    d[seq_len(nrow(a)), nrow(a) + seq_len(nrow(b)), drop = FALSE]
}

randomSpd <- function(n) {
    a <- matrix(rnorm(n * n), n)
    crossprod(a) + diag(n)
}

# A function that changes a valid argument the way callers get arguments
# wrong: one of `badValues`, an element fewer or more, a numeric value
# scaled by -1, 0, 1e300 or NaN, or one element set to NA, NaN or Inf.
mutationsOf <- function(badValues) function(value) {
    switch(sample(4, 1),
        badValues[[sample(length(badValues), 1)]],
        if (length(value) > 1) value[-1] else c(value, value),
        if (is.numeric(value)) value * sample(c(-1, 0, 1e300, NaN), 1) else NULL,
        if (is.numeric(value) && length(value)) replace(value, sample(length(value), 1),
                                                         sample(c(NA, NaN, Inf), 1)) else value)
}

finite <- function(x) is.numeric(x) && all(is.finite(x))

# Seeded random bad input: n calls, each of one of `calls` (a list of fun and
# args) with one or two of its arguments changed by mutate(), or, for a call
# without arguments, with an argument it does not take. Each call must give
# a result that valid(result, args) accepts or an R error with a message;
# anything else is a failure, described with its arguments.
tryMutatedCalls <- function(calls, mutate, valid, n) {
    failures <- character(0)
    outcomes <- c(result = 0, error = 0)
    for (i in seq_len(n)) {
        call <- calls[[sample(length(calls), 1)]]
        args <- call$args
        if (length(args)) {
            for (name in sample(names(args), min(length(args), sample(2, 1))))
                args[name] <- list(mutate(args[[name]]))
        } else {
            args[[sample(c("nugget", "x"), 1)]] <- mutate(1)
        }
        outcome <- tryCatch(
            if (valid(suppressWarnings(do.call(call$fun, args)), args)) "result"
            else "invalid result",
            error = function(e) if (nzchar(conditionMessage(e))) "error" else "empty message")
        if (outcome %in% names(outcomes)) {
            outcomes[[outcome]] <- outcomes[[outcome]] + 1
        } else {
            failures <- c(failures, paste(outcome, deparse(args, nlines = 3), collapse = " "))
        }
    }
    list(failures = failures, outcomes = outcomes)
}
