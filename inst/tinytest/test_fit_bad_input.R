# Seeded random bad input for krigingFit, predict() of a fit and krigingCV:
# each call returns a valid result or stops with an R error that has a
# message; nothing reaches the compiled code unchecked.
source("helpers.R", local = TRUE)
set.seed(20260117)

sites <- cbind(c(0, 1, 0, 1, 0.4, 0.8), c(0, 0, 1, 1, 0.7, 0.3))
obs <- c(1, 2, 0.5, 1.5, 1.2, 0.9)
fit <- krigingFit(obs, sites, smooth = 1, nugget = TRUE)

# Wrong kinds for these functions' arguments in particular (flags, lists of
# settings, named starting values) beside the usual ones.
badValues <- list(
    NULL, NA, NA_real_, NaN, Inf, -Inf, 0, -1, 1e-320, 1e308, 2^31, "a",
    "cauchy", TRUE, FALSE, c(TRUE, FALSE), list(), list(1), list(maxit = -1),
    list(reltol = NA), list(trace = "yes"), list(maxit = 2.5), c(range = 0),
    c(range = 1e308), c(nugget = -1), c(smooth = 3), c(sill = 1, sill = 2),
    list(range = "a"), list(range = 1:2), data.frame(a = "x"), factor("a"),
    1:3, 0L, 7L, complex(real = 1, imaginary = 1), function(x) x, new.env(),
    matrix(1, 6, 3), matrix(NA_real_, 6, 2), array(1, c(6, 2, 1)),
    structure(1, class = "foo"), numeric(0), character(0), c(1, NA, 3),
    quote(x), rep(1, 6), rep(0, 6))

mutate <- mutationsOf(badValues)
validResult <- function(value, args) {
    if (inherits(value, "krigingFit"))
        return(finite(value$logLik) && finite(coef(value)))
    if (inherits(value, "krigingCV"))
        return(finite(as.matrix(value)) && all(value$variance > 0))
    if (is.list(value)) return(finite(value$fit) && finite(value$se.fit))
    finite(value)
}

calls <- list(
    fit = list(fun = krigingFit,
        args = list(obs = obs, coords = sites, model = "whittleMatern", smooth = 1,
                    smooth2 = NULL, nugget = FALSE, mean = NULL, start = NULL,
                    control = list(maxit = 50))),
    fitNugget = list(fun = krigingFit,
        args = list(obs = obs, coords = sites, model = "powerExp", smooth = 1,
                    nugget = TRUE, mean = 1, start = c(range = 0.5, nugget = 0.1),
                    control = list(maxit = 50))),
    predict = list(fun = function(...) predict(fit, ...),
        args = list(newdata = rbind(c(0.5, 0.5), c(2, 2)), se.fit = TRUE,
                    chunkSize = NULL)),
    cvFit = list(fun = function(...) krigingCV(fit, ...), args = list()),
    cv = list(fun = krigingCV,
        args = list(obs = obs, coords = sites, model = "cauchy", sill = 1, range = 1,
                    smooth = 1, smooth2 = NULL, nugget = 0.1, mean = NULL)))

tried <- tryMutatedCalls(calls, mutate, validResult, 1500)
expect_identical(head(tried$failures, 3), character(0))
expect_true(all(tried$outcomes > 50))
