# Seeded random bad input for every exported function: each call must return
# a valid result or stop with an R error that has a message. Nothing reaches
# the compiled code unchecked, so nothing may crash R.
source("helpers.R", local = TRUE)
set.seed(20261222)

sites <- cbind(c(0, 1, 0, 1, 0.4), c(0, 0, 1, 1, 0.7))
targets <- rbind(c(0.5, 0.5), c(2, 2), c(0, 0))
obs <- c(1, 2, 0.5, 1.5, 1.2)

# Values of every wrong kind: types, lengths, shapes, attributes, special
# numbers and sizes at the limits of 32-bit counts.
badValues <- list(
    NULL, NA, NA_real_, NA_integer_, NaN, Inf, -Inf, 0, -0, -1, 1e-320, 1e308,
    -1e308, .Machine$integer.max, 2^31, 2^53, "a", "whittleMatern", TRUE, FALSE,
    list(1), list(), data.frame(a = "x"), data.frame(a = 1:5, b = 5:1),
    matrix(NA_real_, 2, 2), factor("a"), factor(1:5), 1:3, 1:5, 0L, 7L,
    complex(real = 1, imaginary = 1), as.raw(1), function(x) x, new.env(),
    array(1, c(1, 1, 1)), structure(1, class = "foo"), numeric(0), integer(0),
    character(0), matrix(numeric(0), 0, 2), matrix(1, 3, 3), matrix(1, 5, 3),
    matrix(1:10, 5, 2), matrix("1", 5, 2), c(a = 1, b = 2), as.Date("2026-01-01"),
    quote(x), expression(1), rep(1, 1e4), c(1, NA, 3), c(Inf, 1))

# A valid argument changed the way callers get arguments wrong.
mutate <- function(value) {
    switch(sample(6, 1),
        badValues[[sample(length(badValues), 1)]],
        if (length(value) > 1) value[-1] else c(value, value),
        { attr(value, "dim") <- NULL; value },
        if (is.null(value)) value else structure(value, class = "kbUnknown"),
        if (is.numeric(value)) value * sample(c(-1, 0, 1e300, NaN), 1) else NULL,
        if (is.numeric(value) && length(value)) replace(value, sample(length(value), 1),
                                                         sample(c(NA, NaN, Inf), 1)) else value)
}

validResult <- function(value, args) {
    nTargets <- NROW(args$targetCoords)
    if (is.matrix(value)) return(is.numeric(value) && all(is.finite(value)))
    is.list(value) && length(value$prediction) == nTargets &&
        all(is.finite(value$prediction)) && all(is.finite(value$variance)) &&
        all(value$variance >= 0)
}

calls <- list(
    krigingWeights = list(fun = krigingWeights,
        args = list(invCov = diag(5), coords = sites, targetCoords = targets,
                    model = "cauchy", sill = 1, range = 1, smooth = 1, smooth2 = NULL)),
    krigingPredict = list(fun = krigingPredict,
        args = list(obs = obs, coords = sites, targetCoords = targets,
                    model = "whittleMatern", sill = 1, range = 0.5, smooth = 1.5,
                    smooth2 = NULL, mean = NULL, nugget = 0.1, chunkSize = NULL,
                    weights = FALSE, filename = "", overwrite = FALSE)),
    krigingPredictCaugen = list(fun = krigingPredict,
        args = list(obs = obs, coords = sites, targetCoords = targets,
                    model = "caugen", sill = 2, range = 1, smooth = 1, smooth2 = 1.5,
                    mean = 1, nugget = 0, chunkSize = 2, weights = TRUE)))

tried <- tryMutatedCalls(calls, mutate, validResult, 3000)
expect_identical(head(tried$failures, 3), character(0))
# Both outcomes occur, so the mutations neither always break the call nor
# never do.
expect_true(all(tried$outcomes > 100))
