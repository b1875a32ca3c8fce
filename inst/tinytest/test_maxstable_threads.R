# The pairwise likelihood on threads and with its analytic gradient: fits
# identical for any thread count, the gradient (natural and optimiser's
# scale) against central differences, and the thread count's checks.
ks <- asNamespace("kestrelbanner")
# R CMD check limits the cores: two threads at most there.
manyThreads <- if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2L else 4L

set.seed(31)
coords <- cbind(x = runif(40), y = runif(40))
z <- rmaxstable(12, coords, "brownResnick", c(range = 0.4, smooth = 1.2))
z[3, 5] <- NA

# ---- Identical for any thread count ---------------------------------------
fitWith <- function(threads, ...)
    maxStableFit(z, coords, "brownResnick", control = list(threads = threads, maxit = 40), ...)
one <- fitWith(1L)
many <- fitWith(manyThreads)
expect_identical(coef(many), coef(one))
expect_identical(vcov(many), vcov(one))
expect_identical(logLik(many), logLik(one))
y <- 2 + 0.5 * (z^0.1 - 1) / 0.1
jointOne <- maxStableFit(y, coords, "schlather", margins = "gev", loc = ~ x,
                         control = list(threads = 1L, maxit = 30))
jointMany <- maxStableFit(y, coords, "schlather", margins = "gev", loc = ~ x,
                          control = list(threads = manyThreads, maxit = 30))
expect_identical(coef(jointMany), coef(jointOne))
expect_identical(vcov(jointMany), vcov(jointOne))
# The option is the default.
old <- options(kestrelbanner.threads = manyThreads)
expect_identical(coef(maxStableFit(z, coords, "brownResnick", control = list(maxit = 40))),
                 coef(one))
options(old)

# ---- The gradient against central differences -----------------------------
centralDifference <- function(f, x, h = 1e-5 * pmax(abs(x), 1))
    vapply(seq_along(x), function(k) {
        e <- replace(numeric(length(x)), k, h[[k]])
        (f(x + e) - f(x - e)) / (2 * h[[k]])
    }, 0)
cases <- list(
    list("brownResnick", c(range = 0.4, smooth = 1.2), "whittleMatern"),
    list("smith", c(cov11 = 0.05, cov12 = 0.01, cov22 = 0.04), "whittleMatern"),
    list("schlather", c(nugget = 0.1, range = 0.3, smooth = 0.9), "whittleMatern"),
    list("schlather", c(nugget = 0.1, range = 0.3, smooth = 1.4, smooth2 = 1.2), "caugen"),
    list("geometric", c(sigma2 = 2, nugget = 0.05, range = 0.3, smooth = 1.5), "powerExp"))
for (case in cases) {
    f <- function(p) maxStableLogLik(z, coords, case[[1]], setNames(p, names(case[[2]])),
                                     case[[3]])
    l <- maxStableLogLik(z, coords, case[[1]], case[[2]], case[[3]], gradient = TRUE,
                         blocks = TRUE, threads = manyThreads)
    g <- attr(l, "gradient")
    expect_identical(names(g), names(case[[2]]))
    expect_equal(unname(g), centralDifference(f, case[[2]]), tolerance = 1e-6,
                 info = paste(case[[1]], case[[3]]))
    expect_equal(colSums(attr(l, "scores")), g, tolerance = 1e-12)
}

# More pairs than one slice of the dependence (16,384 pairs, polled for an
# interrupt between slices): each pair's values as in a call of its own
# size, and the derivatives of the later slices in their pairs' places.
set.seed(32)
wide <- cbind(runif(200), runif(200))
zWide <- matrix(1 / rexp(5 * 200), 5, 200)
for (case in cases[c(1L, 3L)]) {
    setup <- ks$maxStableSetup(case[[1]], case[[3]], 2L, 50)
    h <- runif(40000)
    expect_identical(ks$pairDependence(setup, case[[2]], h),
                     c(ks$pairDependence(setup, case[[2]], h[1:10000]),
                       ks$pairDependence(setup, case[[2]], h[-(1:10000)])),
                     info = case[[1]])
    f <- function(p) maxStableLogLik(zWide, wide, case[[1]], setNames(p, names(case[[2]])),
                                     case[[3]], threads = 1L)
    l <- maxStableLogLik(zWide, wide, case[[1]], case[[2]], case[[3]], gradient = TRUE,
                         threads = manyThreads)
    expect_equal(unname(attr(l, "gradient")), centralDifference(f, case[[2]]),
                 tolerance = 1e-6, info = paste(case[[1]], "past one slice"))
}

# The optimiser's scale: the chain through the maps (log, logit) and through
# Smith's log-Cholesky factor, with GEV margins and a temporal trend.
years <- data.frame(year = seq_len(nrow(y)) / nrow(y))
for (case in list(list("smith", c(cov11 = 0.05, cov12 = 0.01, cov22 = 0.04)),
                  list("schlather", c(nugget = 0.1, range = 0.3, smooth = 0.9)))) {
    design <- ks$gevDesign(coords, ~ x, ~ 1, ~ 1, temporal = list(loc = ~ year),
                           temporalData = years, nBlocks = nrow(y))
    setup <- ks$maxStableSetup(case[[1]], "whittleMatern", 2L, 50)
    problem <- list(setup = setup, maxima = y, pairs = ks$likelihoodPairs(coords, Inf, TRUE),
                    design = design, marginNames = design$names, threads = 1L)
    problem$names <- c(design$names, setup$names)
    start <- c(setNames(c(2, 0, 0.5, 0.1, 0), design$names), case[[2]])
    scale <- ks$parameterScale(problem, ks$maxStableTable(problem), problem$names, list())
    objective <- ks$negativeLogLik(problem, scale)
    t0 <- scale$unconstrained(start)
    expect_equal(objective$gradient(t0), centralDifference(objective$value, t0),
                 tolerance = 1e-6, info = case[[1]])
}

# ---- The thread count ----------------------------------------------------------
for (bad in list(0, -1, 1.5, NA, Inf, "2", c(1, 2)))
    expect_error(maxStableFit(z, coords, "brownResnick", control = list(threads = bad)),
                 "'control$threads' must be a positive whole number", fixed = TRUE)
expect_error(maxStableLogLik(z, coords, "brownResnick", c(range = 1, smooth = 1),
                             threads = 2.5), "'threads' must be a positive whole number")
old <- options(kestrelbanner.threads = 0)
expect_error(maxStableLogLik(z, coords, "brownResnick", c(range = 1, smooth = 1)),
             "kestrelbanner.threads", fixed = TRUE)
options(old)
# The default: two under R CMD check's limit, else the machine's cores.
limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", unset = NA)
Sys.setenv("_R_CHECK_LIMIT_CORES_" = "TRUE")
expect_identical(ks$defaultThreads(), 2L)
Sys.unsetenv("_R_CHECK_LIMIT_CORES_")
cores <- parallel::detectCores()
expect_identical(ks$defaultThreads(), if (is.na(cores)) 1L else as.integer(cores))
if (!is.na(limit)) Sys.setenv("_R_CHECK_LIMIT_CORES_" = limit)
