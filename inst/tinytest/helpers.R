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
