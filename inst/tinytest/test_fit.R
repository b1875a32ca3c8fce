# krigingFit against the Gaussian likelihood written out in plain R: the
# log-likelihood it reports is the full one at its coefficients, no other
# optimiser finds a higher one, and its methods agree with each other.
source("helpers.R", local = TRUE)

# The full Gaussian log-likelihood at every parameter (the mean included),
# from the dense covariance matrix, solve() and determinant().
refLogLik <- function(obs, coords, model, p) {
    n <- length(obs)
    smooth2 <- if ("smooth2" %in% names(p)) p[["smooth2"]]
    cov <- refCovariance(as.matrix(dist(coords)), model, p[["sill"]],
                         p[["range"]], p[["smooth"]], smooth2) +
        p[["nugget"]] * diag(n)
    # A fixed mean, or the constant trend's estimate.
    r <- obs - if ("mean" %in% names(p)) p[["mean"]] else p[["trend.(Intercept)"]]
    -n / 2 * log(2 * pi) - determinant(cov)$modulus[[1L]] / 2 -
        sum(r * solve(cov, r)) / 2
}

# The models' admissible shapes, for the fixtures' models in two dimensions.
admissible <- function(model, p)
    switch(model, whittleMatern = p[["smooth"]] > 0 && p[["smooth"]] <= 100,
           powerExp = p[["smooth"]] > 0 && p[["smooth"]] <= 2,
           cauchy = p[["smooth"]] > 0,
           caugen = p[["smooth"]] >= 0 && p[["smooth2"]] > 0 && p[["smooth2"]] <= 2)

# The largest log-likelihood Nelder-Mead finds over the estimated parameters
# (positive ones on the log scale, the rest as they are), from a point away
# from `from`; no profiling, so a fault in krigingFit's cannot cancel here.
refMaximum <- function(obs, coords, model, from, free) {
    positive <- free %in% c("sill", "range", "nugget")
    toPoint <- function(p) ifelse(positive, log(p[free]), p[free])
    objective <- function(point) {
        p <- from
        p[free] <- ifelse(positive, exp(point), point)
        if (!admissible(model, p)) return(Inf)
        value <- tryCatch(refLogLik(obs, coords, model, p),
                          error = function(e) -Inf, warning = function(w) -Inf)
        if (is.finite(value)) -value else Inf
    }
    away <- from
    away[free] <- ifelse(positive, from[free] * 1.25, from[free] * 0.9)
    found <- optim(toPoint(away), objective, control = list(maxit = 4000, reltol = 1e-12))
    found <- optim(found$par, objective, control = list(maxit = 4000, reltol = 1e-12))
    -found$value
}

set.seed(11)
sites <- matrix(runif(100), ncol = 2)
truth <- refCovariance(as.matrix(dist(sites)), "whittleMatern", 1.2, 0.15, 1) +
    0.05 * diag(50)
obs <- 3 + drop(crossprod(chol(truth), rnorm(50)))
line <- cbind(seq(0, 4, length.out = 30) + runif(30, 0, 0.05))
lineObs <- sin(2 * line[, 1]) + rnorm(30, sd = 0.2)

# Each case: the arguments, the coordinates and observations, and the names
# of the parameters that are estimated.
cases <- list(
    list(args = list(model = "whittleMatern", smooth = 1),
         free = c("sill", "range", "trend.(Intercept)")),
    list(args = list(model = "whittleMatern", nugget = TRUE),
         free = c("sill", "range", "smooth", "nugget", "trend.(Intercept)")),
    list(args = list(model = "powerExp", mean = 3),
         free = c("sill", "range", "smooth")),
    list(args = list(model = "cauchy", smooth = 1, nugget = 0.1),
         free = c("sill", "range", "trend.(Intercept)")),
    list(args = list(model = "caugen", smooth = 1, nugget = TRUE),
         free = c("sill", "range", "smooth2", "nugget", "trend.(Intercept)")),
    list(args = list(model = "whittleMatern", smooth = 0.5, nugget = TRUE),
         coords = line, obs = lineObs,
         free = c("sill", "range", "nugget", "trend.(Intercept)")))

for (case in cases) {
    x <- if (is.null(case$coords)) sites else case$coords
    z <- if (is.null(case$obs)) obs else case$obs
    label <- paste(deparse(case$args), collapse = "")
    fit <- do.call(krigingFit, c(list(obs = z, coords = x), case$args))
    p <- coef(fit)

    expect_identical(names(p), c("sill", "range", "smooth",
                                 if (case$args$model == "caugen") "smooth2",
                                 "nugget", if (is.null(case$args$mean))
                                     "trend.(Intercept)" else "mean"),
                     info = label)
    # Fixed parameters stay as given, and no nugget is a nugget of 0.
    fixed <- case$args[intersect(names(case$args), c("smooth", "mean"))]
    for (name in names(fixed)) expect_identical(p[[name]], fixed[[name]], info = label)
    if (is.null(case$args$nugget)) expect_identical(p[["nugget"]], 0, info = label)
    if (is.numeric(case$args$nugget)) expect_identical(p[["nugget"]], case$args$nugget,
                                                       info = label)

    # The reported log-likelihood is the full one at the coefficients: the
    # profiled sill, mean and nugget are reported on their own scales.
    expect_equal(as.numeric(logLik(fit)),
                 refLogLik(z, x, case$args$model, p), tolerance = 1e-10,
                 info = label)
    # And it is the maximum.
    best <- refMaximum(z, x, case$args$model, p, case$free)
    expect_true(fit$logLik >= best - 1e-6,
                info = sprintf("%s: fit %.8f, plain R %.8f", label, fit$logLik, best))

    # logLik carries what AIC and BIC need.
    ll <- logLik(fit)
    expect_identical(attr(ll, "df"), length(case$free), info = label)
    expect_identical(attr(ll, "nobs"), length(z), info = label)
    expect_equal(AIC(fit), -2 * fit$logLik + 2 * length(case$free), info = label)
    expect_equal(BIC(fit), -2 * fit$logLik + log(length(z)) * length(case$free),
                 info = label)
}

# predict() is krigingPredict at the fitted parameters: with the mean
# estimated again (its error in the standard errors) or the fixed mean, and
# the nugget as measurement error.
targets <- rbind(c(0.5, 0.5), c(0.1, 0.9), sites[3, ])
withNugget <- krigingFit(obs, sites, smooth = 1, nugget = TRUE)
knownMean <- krigingFit(obs, sites, smooth = 1, mean = 3)
for (fit in list(withNugget, knownMean)) {
    p <- coef(fit)
    direct <- krigingPredict(obs, sites, targets, "whittleMatern", p[["sill"]],
                             p[["range"]], p[["smooth"]],
                             mean = if (identical(fit, knownMean)) 3,
                             nugget = p[["nugget"]])
    expect_identical(predict(fit, targets),
                     list(fit = direct$prediction, se.fit = sqrt(direct$variance)))
    expect_identical(predict(fit, targets, se.fit = FALSE), direct$prediction)
    expect_identical(predict(fit, targets, chunkSize = 1)$fit, direct$prediction)
}
# With no locations, the sites; with a nugget the predictions smooth the
# observations rather than repeat them.
atSites <- predict(withNugget, se.fit = FALSE)
expect_identical(atSites, predict(withNugget, sites, se.fit = FALSE))
expect_true(all(atSites != obs))
expect_error(predict(withNugget, targets, se.fit = NA), "'se.fit' must be TRUE or FALSE")
# Errors name predict()'s own arguments, and a misspelt one does not vanish.
predictErrors <- list(
    list(list(newdata = targets[, 1]), "'newdata' has 1 column\\(s\\) but 'coords' has 2"),
    list(list(newdata = "a"), "'newdata' must be numeric"),
    list(list(newdata = replace(targets, 1, NA)), "'newdata' must hold finite values only"),
    list(list(newdata = targets, filename = "out.tif"),
         "'filename' is for a SpatRaster 'newdata' only"),
    list(list(newdata = targets, overwrite = NA), "'overwrite' must be TRUE or FALSE"),
    list(list(newdata = targets, se.fir = FALSE), "predict\\(\\): unused argument\\(s\\) 'se.fir'"))
for (case in predictErrors)
    expect_error(do.call(predict, c(list(withNugget), case[[1]])), pattern = case[[2]],
                 info = case[[2]])

# A start of the caller's reaches the same maximum, as a vector or a list.
fromStart <- krigingFit(obs, sites, smooth = 1, nugget = TRUE,
                        start = c(range = 0.4, nugget = 0.3))
expect_equal(fromStart$logLik, withNugget$logLik, tolerance = 1e-8)
expect_identical(krigingFit(obs, sites, smooth = 1, nugget = TRUE,
                            start = list(range = 0.4, nugget = 0.3))$coefficients,
                 fromStart$coefficients)

# Where the model cannot be evaluated or its matrix cannot be factored, the
# likelihood is no number (an infeasible point of the search), neither an
# error nor a warning: a Gaussian covariance with no nugget over a range as
# long as the sites' extent (singular), the Matern at smooth 100 (its
# covariance overflows at the closest pair of sites, 0.004 ranges apart), the
# Bessel model at a smooth where R's Bessel function loses precision, and a
# range that exp() took to 0 or to Inf far out on the search's scale (the
# library would reject it).
problem <- function(model, smooth = NULL, nugget = FALSE)
    kestrelbanner:::fitProblem(obs, sites, model = model, smooth = smooth,
                               smooth2 = NULL, nugget = nugget, mean = NULL)
expect_error(kestrelbanner:::siteToTargets(
                 kestrelbanner:::covarianceModel("whittleMatern", 2, 1, 1, 100, NULL),
                 c(0, 0), cbind(min(dist(sites)), 0)),
             "non-finite covariances")
infeasible <- list(
    list(problem(model = "powerExp", smooth = 2), list(range = 1.4)),
    list(problem(model = "whittleMatern", smooth = 100), list(range = 1)),
    list(problem(model = "bessel", nugget = TRUE),
         list(range = 0.02, smooth = 250, ratio = 0.1)),
    list(problem(model = "cauchy", smooth = 1), list(range = 0)),
    list(problem(model = "cauchy", smooth = 1, nugget = 0.1), list(range = Inf, sill = 1)),
    list(problem(model = "cauchy", smooth = 1, nugget = 0.1), list(range = 1, sill = 0)))
for (point in infeasible)
    expect_silent(expect_null(kestrelbanner:::logLikelihood(point[[1]], point[[2]])))
# A search that meets such points still ends at a finite maximum.
gaussian <- krigingFit(obs, sites, "powerExp", smooth = 2)
expect_true(is.finite(gaussian$logLik) && gaussian$convergence == 0L)
expect_equal(gaussian$logLik, refLogLik(obs, sites, "powerExp", coef(gaussian)),
             tolerance = 1e-8)

# An iteration limit reached is a warning, and the object says so.
expect_warning(short <- krigingFit(obs, sites, nugget = TRUE, control = list(maxit = 5)),
               "Nelder-Mead reached 'control\\$maxit' iterations")
expect_identical(short$convergence, 1L)

# The methods print what they hold.
expect_stdout(print(withNugget), "model 'whittleMatern' to 50 sites")
# A data frame's columns are the coordinates: print() names them, so that
# an attribute taken for a coordinate shows, and a fourth column stops.
framed <- data.frame(x = sites[, 1], y = sites[, 2], cadmium = obs^2)
withAttribute <- krigingFit(obs, framed, smooth = 1)
expect_stdout(print(withAttribute),
              "50 sites in 3 dimension\\(s\\) \\(coordinates 'x', 'y', 'cadmium'\\)")
expect_stdout(print(summary(withAttribute)), "\\(coordinates 'x', 'y', 'cadmium'\\)")
expect_stdout(print(krigingFit(obs, framed[, 1:2], smooth = 1)),
              "2 dimension\\(s\\) \\(coordinates 'x', 'y'\\)")
expect_error(krigingFit(obs, cbind(framed, zinc = obs), smooth = 1),
             "'coords' has 4 columns \\('x', 'y', 'cadmium', 'zinc'\\); sites have at most 3 coordinates")
expect_stdout(print(withNugget), "fixed: smooth")
expect_stdout(print(summary(withNugget)), "generalised least squares \\(profiled\\)")
expect_inherits(summary(withNugget), "summary.krigingFit")
expect_equal(summary(withNugget)$AIC, AIC(withNugget))

# Errors name the argument and what was expected.
errors <- list(
    list(list(obs = obs[-1]), "'obs' has 49 value\\(s\\) but 'coords' has 50 site\\(s\\)"),
    list(list(obs = replace(obs, 2, NA)), "'obs' must hold finite values only"),
    list(list(coords = replace(sites, 3, NA)), "'coords' must hold finite values only"),
    list(list(model = "matern"), "unknown model 'matern'"),
    list(list(model = "powerExp", smooth = 3), "for model 'powerExp', 'smooth' must lie in \\[0, 2\\]"),
    list(list(smooth = "1"), "'smooth' must be a single finite number"),
    list(list(model = "cauchy", smooth2 = 1), "'smooth2' is a parameter of model 'caugen' only"),
    list(list(model = "caugen", smooth2 = 3), "'smooth2' must lie in \\(0, 2\\]"),
    list(list(nugget = "yes"), "'nugget' must be FALSE \\(no nugget\\), TRUE \\(estimated\\) or a single number >= 0"),
    list(list(nugget = -0.1), "'nugget' must be FALSE"),
    list(list(nugget = NA), "'nugget' must be TRUE or FALSE"),
    list(list(mean = c(1, 2)), "'mean' must be a single finite number"),
    list(list(start = c(range = -1)), "start\\$range = -1 is outside \\(0, Inf\\): 'range' must be positive"),
    list(list(start = c(0.2, 1)), "'start' must be a named list \\(or a named numeric vector\\) of single numbers with distinct names"),
    list(list(start = c(range = 0.2, range = 0.3)), "with distinct names"),
    list(list(start = c(range = NaN)), "start\\$range = NaN is not a finite number"),
    list(list(smooth = 1, start = c(smooth = 2)), "'start' names 'smooth', which is not a parameter estimated here"),
    list(list(start = c(nugget = 1)), "'start' names 'nugget', which is not a parameter estimated here"),
    list(list(model = "powerExp", start = c(smooth = 2.5)),
         "start\\$smooth = 2.5 is outside \\[0, 2\\]: 'smooth' must lie in \\[0, 2\\]"),
    list(list(model = "powerExp", smooth = 2, start = c(range = 50)),
         "the log-likelihood is not finite at start\\$range = 50 \\(it is finite without it\\)"),
    list(list(control = list(maxit = 0)), "'control\\$maxit' must be a single whole number >= 1"),
    list(list(control = list(reltol = 0)), "'control\\$reltol' must be positive"),
    list(list(control = list(abstol = 1)), "'control' has unknown element\\(s\\) 'abstol'; the known ones are 'maxit', 'reltol', 'tol', 'trace', 'starts'"),
    list(list(control = list(1)), "'control' must be a list with named elements"),
    list(list(control = 1), "'control' must be a list"),
    list(list(obs = obs[1:4], coords = sites[1:4, ], nugget = TRUE),
         "'coords' has 4 site\\(s\\); estimating 5 parameters needs at least 6 sites"),
    list(list(obs = 2, coords = cbind(0, 0)),
         "'coords' has 1 site\\(s\\); estimating 4 parameters needs at least 5 sites"),
    list(list(obs = rep(2, 50)), "'obs' are all equal: there is no variation to fit"),
    list(list(obs = rep(2, 50), mean = 2), "'obs' all equal 'mean'"),
    list(list(coords = rbind(sites[-50, ], sites[1, ])),
         "sites 1 and 50 of 'coords' are at the same place"))
for (case in errors) {
    args <- modifyList(list(obs = obs, coords = sites), case[[1]])
    expect_error(do.call(krigingFit, args), pattern = case[[2]], info = case[[2]])
}
# With a nugget, sites at one place are allowed.
twins <- rbind(sites, sites[1:3, ])
expect_true(is.finite(krigingFit(c(obs, obs[1:3] + 0.1), twins, smooth = 1,
                                 nugget = TRUE)$logLik))

# ---- An estimated nugget whose maximum is at 0 --------------------------------
# On the log-ratio scale the bound 0 is at minus infinity; the fit must stop
# there with a nugget of exactly 0 and the nugget-free maximum, not wander
# towards it, and must still find a small interior nugget where the
# likelihood rises into one. A noise-free smooth field has its maximum at 0;
# the same field with a little noise has a nugget far below a thousandth of
# the sill.
set.seed(5)
smoothSites <- matrix(runif(120), ncol = 2)
smoothField <- sin(3 * smoothSites[, 1]) + cos(2 * smoothSites[, 2])
noisy <- smoothField + rnorm(60, sd = 0.01)
boundaryCases <- list(
    list(label = "noise-free field", obs = smoothField, coords = smoothSites,
         smooth = 1.5, atZero = TRUE))
if (requireNamespace("gstat", quietly = TRUE) && requireNamespace("sp", quietly = TRUE)) {
    # gstat's SIC97 rainfall, 100 sites: the case where the search used to
    # take 111 (smooth 1) to 176 (smooth estimated) evaluations.
    data("sic97", package = "gstat", envir = environment())
    sic <- sp::coordinates(sic_obs)
    boundaryCases <- c(boundaryCases, list(
        list(label = "SIC97, smooth 1", obs = sic_obs$rainfall, coords = sic,
             smooth = 1, atZero = TRUE),
        list(label = "SIC97, smooth estimated", obs = sic_obs$rainfall,
             coords = sic, smooth = NULL, atZero = TRUE)))
}
boundaryCases <- c(boundaryCases, list(
    list(label = "field with a little noise", obs = noisy, coords = smoothSites,
         smooth = 1.5, atZero = FALSE)))
for (case in boundaryCases) {
    # A nugget at 0 is said, with the warning's class; the tiny interior
    # nugget of the noisy field runs as far out on the log-ratio scale, but
    # holding it at 0 loses far more than 0.01 of log-likelihood.
    atBound <- character()
    fit <- withCallingHandlers(
        krigingFit(case$obs, case$coords, smooth = case$smooth, nugget = TRUE),
        kestrelbannerBoundaryWarning = function(w) {
            atBound <<- c(atBound, names(w$parameters))
            invokeRestart("muffleWarning")
        })
    expect_identical(atBound, if (case$atZero) "nugget" else character(),
                     info = case$label)
    expect_identical(names(fit$atBound), atBound, info = case$label)
    free <- krigingFit(case$obs, case$coords, smooth = case$smooth)
    p <- coef(fit)
    expect_identical(fit$convergence, 0L, info = case$label)
    if (case$atZero) {
        expect_identical(p[["nugget"]], 0, info = case$label)
        expect_stdout(print(summary(fit)), "maximum likelihood, at its bound 0")
        expect_equal(fit$logLik, free$logLik, tolerance = 1e-9, info = case$label)
        expect_true(fit$evaluations < 100, info = sprintf(
            "%s: %d evaluations", case$label, fit$evaluations))
        # No small positive nugget does better.
        for (ratio in c(1e-6, 1e-4, 1e-2)) {
            fixed <- krigingFit(case$obs, case$coords, smooth = case$smooth,
                                nugget = ratio * p[["sill"]])
            expect_true(fixed$logLik <= fit$logLik + 1e-8, info = sprintf(
                "%s: nugget %g x sill gives %.8f, the fit %.8f", case$label,
                ratio, fixed$logLik, fit$logLik))
        }
    } else {
        expect_true(p[["nugget"]] > 0 && p[["nugget"]] < 1e-3 * p[["sill"]],
                    info = case$label)
        expect_true(fit$logLik > free$logLik + 1, info = case$label)
    }
    expect_equal(fit$logLik, refLogLik(case$obs, case$coords, "whittleMatern", p),
                 tolerance = 1e-8, info = case$label)
}
