# Bad input to gevFit, its methods and returnLevel: a clear R error that
# names the argument, and, for seeded random input, a valid result or an R
# error with a message; nothing reaches the native code unchecked.
source("helpers.R", local = TRUE)
if (!requireNamespace("evd", quietly = TRUE)) exit_file("evd is not installed")
set.seed(20260117)
kb <- asNamespace("kestrelbanner")

xy <- cbind(c(0, 1, 0, 1, 0.5), c(0, 0, 1, 1, 0.4))
y <- matrix(evd::rgev(50, 10, 2, 0.1), 10)
siteData <- data.frame(elev = c(1, 2, 3, 1.5, 2.5))
years <- data.frame(t = 1:10, twice = 2 * (1:10), one = 1)

cases <- list(
    list(quote(gevFit(matrix("a", 10, 5), xy)), "'maxima' must be a numeric matrix"),
    list(quote(gevFit(as.data.frame(matrix("a", 10, 5)), xy)), "'maxima' must be numeric"),
    list(quote(gevFit(y[, 1:4], xy)), "'maxima' has 4 column.*5 site"),
    list(quote(gevFit(replace(y, 3, Inf), xy)), "'maxima'.*infinite"),
    list(quote(gevFit(replace(y, 3, -Inf), xy)), "'maxima'.*infinite"),
    list(quote(gevFit(y[1, , drop = FALSE], xy)), "at least 2"),
    list(quote(gevFit(y, xy, loc = ~ elev)), "unknown variable 'elev'"),
    list(quote(gevFit(y, xy, scale = ~ x + elev, data = siteData[, 0])),
         "unknown variable 'elev'"),
    list(quote(gevFit(y, xy, loc = ~ x + I(2 * x))), "design of 'loc' is collinear"),
    list(quote(gevFit(y, xy, shape = ~ elev + I(elev + 1), data = siteData)),
         "design of 'shape' is collinear"),
    list(quote(gevFit(y, xy, scale = ~ 0)), "'scale' has no term"),
    list(quote(gevFit(y, xy, temporal = list(loc = ~ t), temporalData = years[1:9, ])),
         "'temporalData' has 9 row.*10 block"),
    list(quote(gevFit(y, xy, temporal = list(loc = ~ t))), "'temporalData'"),
    list(quote(gevFit(y, xy, temporal = list(scale = ~ t + twice), temporalData = years)),
         "'temporal\\$scale' is collinear"),
    list(quote(gevFit(y, xy, temporal = list(shape = ~ one), temporalData = years)),
         "'temporal\\$shape' is collinear"),
    list(quote(gevFit(y, xy, temporal = list(loc = ~ nope), temporalData = years)),
         "'temporal\\$loc' uses the unknown variable 'nope'"),
    list(quote(gevFit(y, xy, temporal = list(where = ~ t), temporalData = years)),
         "'temporal' must be"),
    list(quote(gevFit(y, xy, temporal = ~ t, temporalData = years)), "'temporal' must be"),
    list(quote(gevFit(replace(y, 11:20, NA), xy)), "site 2 has no maximum"),
    list(quote(gevFit(y, xy, loc = y ~ x)), "'loc' must be a one-sided formula"),
    list(quote(gevFit(y, xy, shape = "x")), "'shape' must be a one-sided formula"),
    list(quote(gevFit(y, xy, data = data.frame(x = 5:1))), "column 'x' of 'data'"),
    list(quote(gevFit(y, xy, data = siteData[1:3, , drop = FALSE])), "'data' has 3 row"),
    list(quote(gevFit(y, xy, data = data.frame(elev = c(1, NA, 2, 3, 4)), loc = ~ elev)),
         "'loc' term 'elev' is missing.*site 2"),
    list(quote(gevFit(y, xy, start = c("shape.(Intercept)" = -0.9))),
         "'start' gives a maximum outside the support at block [0-9]+"),
    list(quote(gevFit(y, xy, start = c("scale.(Intercept)" = -1))),
         "'start' gives a scale <= 0 at block 1"),
    list(quote(gevFit(y, xy, start = c(shape.x = 1))), "'start' names 'shape.x', which is not"),
    list(quote(gevFit(y, xy, start = c(1, 2))), "'start' has 2 value"),
    list(quote(gevFit(y, xy, control = list(foo = 1))), "'control' has unknown"),
    list(quote(gevFit(y, xy, control = list(maxit = -1))), "control\\$maxit"),
    list(quote(gevFit(y, cbind(xy, xy))), "at most 3 coordinates"),
    list(quote(gevFit(y, xy[1:4, ])), "'maxima' has 5 column.*4 site"))
for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]], nlines = 1))
}

# A start outside the support names the first block that leaves it.
yOut <- y
yOut[7, 2] <- 100
expect_error(gevFit(yOut, xy, start = c(10, 2, -0.05)),
             "outside the support at block 7 \\(row 7 of 'maxima'\\) of site 2")

fit <- gevFit(y, xy, loc = ~ x)
trendFit <- gevFit(y, xy, temporal = list(loc = ~ t), temporalData = years)
methodCases <- list(
    list(quote(returnLevel(fit, 1)), "'period' must be greater than 1"),
    list(quote(returnLevel(fit, c(10, 0.5))), "'period' must be greater than 1"),
    list(quote(returnLevel(fit, NA)), "'period' must be a numeric vector"),
    list(quote(returnLevel(fit, "10")), "'period' must be a numeric vector"),
    list(quote(returnLevel(fit, 10, se = NA)), "'se' must be TRUE or FALSE"),
    list(quote(returnLevel(list(), 10)), "'fit' must be a 'gevFit'"),
    list(quote(returnLevel(fit, 10, filename = "x.tif")), "'filename' is for a SpatRaster"),
    list(quote(returnLevel(trendFit, 10)), "'temporalNewdata'"),
    list(quote(returnLevel(trendFit, 10, temporalNewdata = years)), "one row"),
    list(quote(returnLevel(fit, 10, temporalNewdata = years[1, ])), "this fit has none"),
    list(quote(predict(fit, newdata = xy[, 1])), "'newdata' has 1 column"),
    list(quote(predict(fit, targetData = siteData)), "'targetData' is for the locations"),
    list(quote(predict(gevFit(y, xy, loc = ~ elev, data = siteData), newdata = xy)),
         "unknown variable 'elev'"),
    list(quote(predict(fit, newdata = xy, targetData = siteData[1:2, , drop = FALSE])),
         "'targetData' has 2 row"),
    list(quote(frechet(list())), "'fit' must be a 'gevFit'"),
    list(quote(plot(fit, site = 9)), "'site' must be one site number"))
for (case in methodCases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]], nlines = 1))
}

# The native entries check what they are handed, whoever calls them.
ll <- function(...) {
    args <- list(y, matrix(1, 5, 1), matrix(1, 5, 1), matrix(1, 5, 1),
                 matrix(0, 10, 0), matrix(0, 10, 0), matrix(0, 10, 0),
                 c(10, 2, 0.1), FALSE, FALSE)
    changes <- list(...)
    args[as.integer(names(changes))] <- changes
    do.call(.Call, c(list(kb$X_gevLogLik$address), args))
}
expect_true(is.finite(ll()$value))
nativeCases <- list(
    list(list(`1` = as.vector(y)), "'maxima' must be a double matrix"),
    list(list(`1` = matrix(1L, 10, 5)), "'maxima' must be a double matrix"),
    list(list(`2` = matrix(1, 4, 1)), "'siteLoc' has 4 rows"),
    list(list(`6` = matrix(1, 9, 1)), "'tempScale' has 9 rows"),
    list(list(`8` = c(10, 2)), "'coeff' must have 3 elements"),
    list(list(`8` = 1:3), "'coeff' must be a double vector"),
    list(list(`9` = NA), "'gradient' must be TRUE or FALSE"),
    list(list(`10` = 1), "'scores' must be TRUE or FALSE"),
    list(list(`1` = replace(y, 4, Inf)), "'maxima' must be finite or NA"))
for (case in nativeCases) {
    expect_error(do.call(ll, case[[1]]), case[[2]], info = case[[2]])
}

# ---- Seeded random bad input -------------------------------------------------
badValues <- list(
    NULL, NA, NA_real_, NaN, Inf, -Inf, 0, -1, 1e-320, 1e308, 2^31, "a", TRUE,
    list(), list(1), list(maxit = -1), list(reltol = NA), list(loc = ~ x),
    list(loc = "a"), ~ x, ~ nope, y ~ x, ~ 0, ~ x + y + z, data.frame(a = "x"),
    data.frame(elev = 1:2), factor("a"), 1:3, complex(real = 1, imaginary = 1),
    function(x) x, new.env(), matrix(1, 10, 5), matrix(NA_real_, 10, 5),
    matrix(1, 5, 3), array(1, c(10, 5, 1)), structure(1, class = "foo"),
    numeric(0), c(1, NA, 3), quote(x), c("shape.(Intercept)" = 5),
    c("scale.(Intercept)" = 0))

mutate <- mutationsOf(badValues)
validResult <- function(value, args) {
    if (inherits(value, "gevFit"))
        return(is.finite(value$logLik) && finite(coef(value)))
    if (is.list(value)) return(all(vapply(value, function(v) is.numeric(v), TRUE)))
    is.numeric(value)
}

calls <- list(
    fit = list(fun = gevFit,
        args = list(maxima = y, coords = xy, loc = ~ x, scale = ~ 1, shape = ~ 1,
                    data = siteData, temporal = NULL, temporalData = NULL,
                    start = NULL, control = list(maxit = 30))),
    fitTrend = list(fun = gevFit,
        args = list(maxima = y, coords = xy, loc = ~ elev, data = siteData,
                    temporal = list(loc = ~ t), temporalData = years,
                    start = c("loc.(Intercept)" = 9))),
    level = list(fun = returnLevel,
        args = list(fit = fit, period = c(10, 100), newdata = xy,
                    targetData = NULL, se = TRUE)),
    levelTrend = list(fun = returnLevel,
        args = list(fit = trendFit, period = 50, temporalNewdata = years[3, ])),
    predict = list(fun = function(object, ...) predict(object, ...),
        args = list(object = fit, newdata = xy[2:3, ])))
outcome <- tryMutatedCalls(calls, mutate, validResult, n = 300)
expect_equal(outcome$failures, character(0))
# Both kinds of outcome occur, or the mutations test nothing.
expect_true(all(outcome$outcomes > 0))
