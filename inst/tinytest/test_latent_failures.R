# The latent-process GEV fit on bad input and where its inner Newton
# fails: the Laplace marginal at an outer point it cannot take is -Inf with
# a reason, never an error (a factorisation that fails to rounding, a sill
# that is not positive, derivatives that overflow), and every bad argument
# stops with a message that names it.
kb <- asNamespace("kestrelbanner")

set.seed(41)
n <- 10L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
field <- 10 + drop(crossprod(chol(exp(-as.matrix(stats::dist(coords)) / 0.4)),
                             stats::rnorm(n)))
maxima <- sapply(seq_len(n), function(i)
    field[i] + 2 * expm1(-0.1 * log(-log(stats::runif(15L)))) / 0.1)

# ---- The marginal at points where it cannot be taken -----------------------
# The problem as gevLatentFit builds it, under the dense prior and the
# nearest-neighbour one, at theta0 with one coefficient changed.
problemOf <- function(neighbours) {
    design <- kb$gevDesign(coords, ~ 1, ~ 1, ~ 1, NULL, nBlocks = nrow(maxima))
    latent <- kb$latentParameters(c("loc", "scale"))
    names <- kb$latentCoefficientNames(design, latent)
    kb$latentProblem(maxima, design, latent,
                     kb$latentCorrelation("whittleMatern", 0.5, 2), names, neighbours)
}
theta0 <- c("loc.(Intercept)" = 10, "logscale.(Intercept)" = log(2),
            "shape.(Intercept)" = 0.1, loc.sill = 1, loc.range = 0.4,
            logscale.sill = 0.05, logscale.range = 0.3)
# The sill of 1e300 once made chol() throw inside the Newton (B = I + S K S
# is positive definite only in exact arithmetic); the others reached chol()
# on a covariance that is not one, or log() of a negative sill.
# Each point's reason under the dense prior and under the nearest-neighbour
# one (NA: any value, as long as there is no error).
points <- list(
    list(name = "loc.sill", value = 0, reason = c("parameters", "parameters")),
    list(name = "loc.sill", value = -1, reason = c("parameters", "parameters")),
    list(name = "logscale.sill", value = -stats::runif(1, 0.01, 10),
         reason = c("parameters", "parameters")),
    list(name = "loc.range", value = 0, reason = c("parameters", "parameters")),
    list(name = "loc.range", value = -0.3, reason = c("parameters", "parameters")),
    list(name = "loc.sill", value = NaN, reason = c("parameters", "parameters")),
    list(name = "loc.sill", value = 1e300, reason = c("factor", NA)))
for (prior in 1:2) {
    neighbours <- c(0L, 4L)[[prior]]
    problem <- problemOf(neighbours)
    expect_true(is.finite(kb$latentMarginal(problem, theta0)$value))
    for (p in points) {
        theta <- theta0
        theta[[p$name]] <- p$value
        label <- sprintf("%s = %g, neighbours %d", p$name, p$value, neighbours)
        expect_silent(kb$latentMarginal(problem, theta))
        found <- kb$latentMarginal(problem, theta)
        if (!is.na(p$reason[[prior]])) {
            expect_identical(found$value, -Inf, info = label)
            expect_identical(found$reason, p$reason[[prior]], info = label)
            expect_true(found$reason %in% names(kb$latentFailures), info = label)
        }
        # A failed point leaves the cached mode usable: the next feasible
        # point has its marginal as from scratch.
        expect_equal(kb$latentMarginal(problem, theta0)$value,
                     kb$latentMarginal(problemOf(neighbours), theta0)$value,
                     tolerance = 1e-8, info = label)
    }
}

# The Newton's factorisations directly: B with a covariance of 1e300, and
# with non-finite entries, has no factor (NULL), and the mode says why.
root <- list(list(rep(1, n), rep(0.9, n)), list(rep(0.9, n), rep(1, n)))
huge <- list(1e300 * diag(n) + 1e299, diag(n))
expect_null(kb$latentFactorB(root, huge))
expect_null(kb$latentFactorB(root, list(matrix(NaN, n, n), diag(n))))
trend <- cbind(rep(10, n), rep(log(2), n), rep(0.1, n))
model <- kb$latentSiteFit(maxima, trend, 1:2, huge)
expect_identical(kb$latentLaplace(model, double(2L * n))$reason, "factor")
# A scale of exp(-700) at a site: f may be -Inf there, but never an error.
tiny <- trend
tiny[, 2L] <- -700
expect_silent(kb$latentLaplace(kb$latentSiteFit(maxima, tiny, 1:2,
                                                list(diag(n), diag(n))),
                               double(2L * n)))
expect_identical(kb$latentLaplace(kb$latentSiteFit(maxima, tiny, 1:2,
                                                   list(diag(n), diag(n))),
                                  double(2L * n))$value, -Inf)

# ---- Bad input at the user level -------------------------------------------
# Seeded random corruptions of the maxima, the coefficients and the
# arguments: each stops with its message, or fits with a finite marginal.
set.seed(7)
cell <- sample(length(maxima), 1L)
site <- sample(n, 1L)
withValue <- function(at, value) {
    y <- maxima
    y[at] <- value
    y
}
oneBlock <- maxima
oneBlock[-sample(nrow(maxima), 1L), site] <- NA
holes <- withValue(sample(length(maxima), round(0.2 * length(maxima))), NA)
holes[1L, ] <- maxima[1L, ]
allNA <- maxima
allNA[, site] <- NA
frame <- as.data.frame(coords)
cases <- list(
    list(args = list(withValue(cell, Inf), coords),
         error = sprintf("'maxima' must hold finite values or NA; element %d is infinite", cell)),
    list(args = list(withValue(cell, -Inf), coords),
         error = sprintf("element %d is infinite", cell)),
    list(args = list(allNA, coords),
         error = sprintf("site %d has no maximum (its column of 'maxima' is all NA)", site)),
    list(args = list(maxima, coords, fixed = list(loc.sill = 0)),
         error = "'fixed$loc.sill' must be positive"),
    list(args = list(maxima, coords, fixed = list(logscale.sill = -stats::runif(1))),
         error = "'fixed$logscale.sill' must be positive"),
    list(args = list(maxima, coords, fixed = list(loc.range = NA)),
         error = "'fixed$loc.range' must be a single finite number"),
    list(args = list(maxima, coords, start = c(logscale.sill = -1)),
         error = "'start' must give positive sills and ranges; it gives 'logscale.sill' = -1"),
    list(args = list(maxima, coords, start = c(loc.range = 0)),
         error = "it gives 'loc.range' = 0"),
    list(args = list(maxima, coords, start = c(loc.sill = Inf)),
         error = "'start' must be a named numeric vector of finite coefficients"),
    list(args = list(maxima, coords, start = c(loc.sill = 1e300)),
         error = paste("the Laplace marginal cannot be evaluated at the start values:",
                       "B = I + W^1/2 K W^1/2 cannot be factored")),
    list(args = list(maxima, coords, smooth = 150),
         error = "'smooth' must lie in [2^-52, 100]"),
    list(args = list(maxima, coords, smooth = 0),
         error = "'smooth' must lie in [2^-52, 100]"),
    list(args = list(maxima, coords, smooth = Inf),
         error = "'smooth' must be a single finite number"),
    list(args = list(maxima, coords, latent = "logscale"),
         error = "'latent' names 'logscale', which is not a GEV parameter"),
    list(args = list(maxima, coords, latent = c("loc", "sill")),
         error = "'latent' names 'sill'"),
    list(args = list(maxima, coords, latent = c("loc", "loc")),
         error = "'latent' must name one or more of"),
    list(args = list(maxima, coords, latent = NA_character_),
         error = "'latent' must name one or more of"),
    list(args = list(maxima, coords, latent = 1),
         error = "'latent' must name one or more of"),
    list(args = list(maxima[, 1:4], coords[1:4, ]),
         error = "'coords' has 4 site(s), but the latent processes have 4 parameters"),
    # A trend with as many coefficients as its process leaves sites for.
    list(args = list(maxima[, 1:5], coords[1:5, ], loc = ~ x * y, data = frame[1:5, ]),
         error = "'coords' has 5 site(s), but 'loc' has 4 trend coefficient(s) and a latent process"),
    list(args = list(maxima[, 1:4], coords[1:4, ], latent = "scale", scale = ~ x,
                     data = frame[1:4, ]),
         error = "'coords' has 4 site(s), but 'scale' has 2 trend coefficient(s)"))
for (case in cases)
    expect_error(do.call(gevLatentFit, case$args), pattern = case$error, fixed = TRUE,
                 info = case$error)

# Maxima the fit takes: NaN read as NA, a site with one block, a fifth of
# the maxima missing; each a fit with a finite marginal and no error.
asNA <- withValue(cell, NA)
fitNA <- gevLatentFit(asNA, coords, control = list(hessian = FALSE))
expect_identical(coef(gevLatentFit(withValue(cell, NaN), coords,
                                   control = list(hessian = FALSE))), coef(fitNA))
for (y in list(oneBlock, holes)) {
    fit <- suppressWarnings(gevLatentFit(y, coords, control = list(hessian = FALSE)))
    expect_true(is.finite(logLik(fit)))
    expect_true(all(is.finite(coef(fit))))
    expect_equal(nobs(fit), sum(!is.na(y)))
}

# ---- Warnings by class -----------------------------------------------------
# A sill or range that ends at the search's bound (latentLogBound about its
# start on the log scale) warns with the fitting core's boundary class and
# names it; one just inside does not.
start <- theta0
found <- list(free = names(theta0), theta = theta0)
found$theta[["loc.range"]] <- theta0[["loc.range"]] * exp(kb$latentLogBound)
found$theta[["logscale.sill"]] <- theta0[["logscale.sill"]] * exp(-kb$latentLogBound)
caught <- tryCatch(kb$latentWarnBounds(start, found),
                   kestrelbannerBoundaryWarning = function(w) w)
expect_inherits(caught, "kestrelbannerBoundaryWarning")
expect_equal(caught$parameters, found$theta[c("loc.range", "logscale.sill")])
expect_true(grepl("'loc.range' = ", conditionMessage(caught), fixed = TRUE))
inside <- found
inside$theta <- theta0
inside$theta[["loc.range"]] <- theta0[["loc.range"]] * exp(kb$latentLogBound - 0.01)
expect_silent(kb$latentWarnBounds(start, inside))
# A coefficient held by `fixed` is not searched, so never at a bound.
held <- found
held$free <- setdiff(names(theta0), c("loc.range", "logscale.sill"))
expect_silent(kb$latentWarnBounds(start, held))
