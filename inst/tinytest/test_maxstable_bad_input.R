# Bad input to the max-stable functions: R errors that name the argument,
# never a crash or a NaN likelihood.
library(kestrelbanner)

set.seed(41)
coords <- cbind(runif(5), runif(5))
z <- matrix(1 / rexp(30), 6, 5)
br <- c(range = 0.5, smooth = 1)
ll <- function(...) maxStableLogLik(...)
errors <- list(
    list(quote(ll(z[, 1, drop = FALSE], coords[1, , drop = FALSE], "brownResnick", br)), "two sites"),
    list(quote(ll(-z, coords, "brownResnick", br)), "positive"),
    list(quote(ll(z, coords, "kriging", br)), "'model'"),
    list(quote(ll(z, coords, "schlather", c(nugget = 0, range = 1, smooth = 1),
                  correlation = "gauss")), "'correlation'"),
    list(quote(ll(z, coords, "brownResnick", br, cutoff = 1e-6)), "keeps no pair"),
    list(quote(ll(z[, 1:4], coords, "brownResnick", br)), "column"),
    list(quote(ll(z, coords[c(1, 2, 3, 4, 2), ], "brownResnick", br)), "same place"),
    list(quote(ll(z, coords, "brownResnick", c(range = 1))), "lacks 'smooth'"),
    list(quote(ll(z, coords, "brownResnick", c(range = NaN, smooth = 1))), "finite"),
    list(quote(ll(z, coords, "brownResnick", c(range = 1, smooth = 1, nugget = 0))), "does not have"),
    list(quote(ll(z, coords[, 1, drop = FALSE], "smith", c(cov11 = 1, cov12 = 0, cov22 = 1))), "2 or 3"),
    list(quote(maxStableFit(z, coords, "smith", start = list(cov11 = 1, cov12 = 2, cov22 = 1))),
         "not positive definite"),
    list(quote(maxStableFit(z, coords, "brownResnick", fixed = list(scale = 1))), "'fixed'"),
    list(quote(maxStableFit(z, coords, "brownResnick", control = list(tolerance = 1))), "'control'"),
    list(quote(madogram(z[1, , drop = FALSE], coords)), "one block"),
    list(quote(rmaxstable(0, coords, "brownResnick", br)), "'n'"),
    list(quote(rmaxstable(2, coords, "brownResnick", c(range = -1, smooth = 1))), "not admissible"))
for (case in errors)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]])[[1]])

# Seeded random corruption of valid input: each call either stops with an R
# error or returns a likelihood that is a number or -Inf, never NaN.
set.seed(42)
valid <- list(maxima = z, coords = coords, par = br)
corrupt <- function(x) {
    k <- sample(length(x), 1L)
    x[k] <- sample(list(NA, NaN, Inf, -Inf, 0, -1, 1e308, 1e-308), 1L)[[1L]]
    x
}
for (trial in 1:60) {
    args <- valid
    what <- sample(names(valid), 1L)
    args[[what]] <- corrupt(args[[what]])
    value <- tryCatch(ll(args$maxima, args$coords, "brownResnick", args$par),
                      error = function(e) "error")
    expect_true(identical(value, "error") || !is.nan(value) && length(value) == 1L,
                info = paste("trial", trial, what))
}

# The same for the other functions: an R error or a well-formed result.
fit <- maxStableFit(z, coords, "brownResnick")
calls <- list(
    madogram = function(a) madogram(a$maxima, a$coords),
    extremalCoef = function(a) extremalCoef(fit, a$h),
    jointExceedance = function(a) jointExceedance(fit, a$coords[1:2, ], a$levels),
    rmaxstable = function(a) rmaxstable(2, a$coords, "brownResnick", a$par))
validArgs <- list(maxima = z, coords = coords, par = br, h = c(0.1, 0.5),
                  levels = c(2, 3))
wellFormed <- list(
    madogram = function(v) is.data.frame(v) && all(is.na(v$theta) | v$theta >= 1 & v$theta <= 2),
    extremalCoef = function(v) all(v >= 1 & v <= 2),
    jointExceedance = function(v) all(v >= 0 & v <= 1),
    rmaxstable = function(v) all(is.finite(v) & v > 0))
for (trial in 1:80) {
    f <- sample(names(calls), 1L)
    args <- validArgs
    what <- sample(names(validArgs), 1L)
    args[[what]] <- corrupt(args[[what]])
    value <- tryCatch(calls[[f]](args), error = function(e) "error")
    expect_true(identical(value, "error") || wellFormed[[f]](value),
                info = paste("trial", trial, f, what))
}
