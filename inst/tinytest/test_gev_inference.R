# gevFit's intervals, tests and residuals: profile intervals at one site
# against a profile root-found here with evd::dgev and against evd's own
# profile() on a fine mesh; start, fixed and control; anova's adjusted
# test and its refusals; residuals on the Gumbel scale.
if (!requireNamespace("evd", quietly = TRUE)) exit_file("evd is not installed")
kb <- asNamespace("kestrelbanner")

set.seed(7)
x <- evd::rgev(60, 30, 4, 0.15)
fit <- gevFit(matrix(x), cbind(0, 0))
mle <- unname(coef(fit))

# ---- The reference: a profile root-found with evd::dgev ----------------------
# -l at (loc, scale, shape); each profile value the best of a Nelder-Mead
# then BFGS search from the estimate and from one other start.
negLogLik <- function(loc, scale, shape) {
    if (scale <= 0) return(1e10)
    v <- -sum(evd::dgev(x, loc, scale, shape, log = TRUE))
    if (is.finite(v)) v else 1e10
}
profileOf <- function(nuisance, starts) function(value) {
    best <- Inf
    for (s0 in starts) {
        f <- function(par) nuisance(value, par)
        o <- optim(s0, f, control = list(reltol = 1e-14, maxit = 5000))
        o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-15))
        best <- min(best, o$value)
    }
    -best
}
# Roots of the deviance within 5% of the width of `about`, an interval.
rootFound <- function(profile, about) {
    excess <- function(v) 2 * (fit$logLik - profile(v)) - qchisq(0.95, 1)
    margin <- 0.05 * diff(about)
    c(uniroot(excess, about[1] + c(-1, 1) * margin, tol = 1e-12)$root,
      uniroot(excess, about[2] + c(-1, 1) * margin, tol = 1e-12)$root)
}

# The shape's plain profile interval (type = "hessian").
shapeCI <- confint(fit, "shape.(Intercept)", method = "profile", type = "hessian")
shapeRef <- rootFound(profileOf(function(v, par) negLogLik(par[1], par[2], v),
                                list(mle[1:2], c(31, 3))), shapeCI[1, ])
width <- diff(shapeCI[1, ])
expect_equal(unname(shapeCI[1, ]), shapeRef, tolerance = 1e-6 * width, scale = 1)

# Return levels, location reparametrised by the quantile as in fgev(prob =).
for (period in c(10, 100)) {
    p <- 1 / period
    rl <- returnLevel(fit, period, interval = "profile", type = "hessian")
    ends <- c(rl$lower, rl$upper)
    ref <- rootFound(profileOf(function(z, par) {
        if (par[1] <= 0) return(1e10)
        negLogLik(z - evd::qgev(1 - p, 0, par[1], par[2]), par[1], par[2])
    }, list(mle[2:3], c(5, 0.3))), ends)
    expect_equal(ends, ref, tolerance = 1e-6 * diff(ends), scale = 1,
                 info = paste("period", period))
    expect_true(ends[1] < rl$level && rl$level < ends[2])
}
# A short record whose 100-block level's profile, walked out towards its
# upper end, can stall at the edge of the region (a shape towards -1) far
# below the ridge: the ends against the deviance computed here from two
# starts.
set.seed(300003)
short <- 10 + 2 * (evd::rgev(30, 1, 1, 1)^0.1 - 1) / 0.1
shortFit <- gevFit(matrix(short), cbind(0, 0))
shortLevel <- returnLevel(shortFit, 100, interval = "profile", type = "hessian")
levelDeviance <- function(z) {
    negLogLik <- function(par) {
        if (par[1] <= 0) return(1e10)
        v <- -sum(evd::dgev(short, z - evd::qgev(0.99, 0, par[1], par[2]), par[1],
                            par[2], log = TRUE))
        if (is.finite(v)) v else 1e10
    }
    best <- min(vapply(list(unname(coef(shortFit)[2:3]), c(4, 0)), function(s0)
        optim(s0, negLogLik, control = list(reltol = 1e-14, maxit = 5000))$value, 0))
    2 * (shortFit$logLik + best)
}
for (end in c(shortLevel$lower, shortLevel$upper))
    expect_equal(levelDeviance(end), qchisq(0.95, 1), tolerance = 1e-4, scale = 1)

# evd's profile on a mesh of se / 100 (its optimiser tightened), through
# its spline: the shape, and the 10-block level. (At 100 blocks evd's
# profile optimiser, not its mesh, stays 2e-4 of the width short of the
# root-found upper end that the interval above matches.)
tight <- list(reltol = 1e-12, maxit = 5000)
ref <- evd::fgev(x, control = list(reltol = 1e-13))
# profile() prints what it profiles.
quietly <- function(expr) { utils::capture.output(value <- expr); value }
evdShape <- confint(quietly(profile(ref, which = "shape",
    mesh = ref$std.err[["shape"]] / 100, control = tight)))
expect_equal(unname(shapeCI[1, ]), unname(evdShape[1, ]), tolerance = 1e-4 * width,
             scale = 1)
ref10 <- evd::fgev(x, prob = 0.1, control = list(reltol = 1e-13))
evdLevel <- confint(quietly(profile(ref10, which = "quantile",
    mesh = ref10$std.err[["quantile"]] / 100, control = tight)))
rl10 <- returnLevel(fit, 10, interval = "profile", type = "hessian")
expect_equal(c(rl10$lower, rl10$upper), unname(evdLevel[1, ]),
             tolerance = 1e-4 * (rl10$upper - rl10$lower), scale = 1)
# The Hessian's delta standard error of the level is evd's.
expect_equal(c(returnLevel(fit, 10, se = TRUE, type = "hessian")$se),
             ref10$std.err[["quantile"]], tolerance = 1e-3)

# ---- Wald intervals and the forms of returnLevel -----------------------------
z <- qnorm(0.95)
for (type in c("sandwich", "hessian")) {
    wald <- confint(fit, level = 0.9, type = type)
    se <- sqrt(diag(vcov(fit, type = type)))
    expect_equal(wald[, 1], coef(fit) - z * se, info = type)
    expect_equal(colnames(wald), c("5 %", "95 %"), info = type)
    delta <- returnLevel(fit, c(10, 50), interval = "delta", type = type, level = 0.9)
    expect_identical(names(delta), c("level", "se", "lower", "upper"))
    expect_equal(delta$upper, delta$level + z * delta$se, info = type)
    expect_identical(delta$se, returnLevel(fit, c(10, 50), se = TRUE, type = type)$se)
}
# Without interval and type the result keeps its form.
expect_identical(names(returnLevel(fit, 10, se = TRUE)), c("level", "se"))
expect_true(is.matrix(returnLevel(fit, 10)))
expect_error(confint(fit, "shape.x"), "'parm' must name estimated coefficients")
expect_error(confint(fit, level = 1), "'level' must be a single number")
expect_error(returnLevel(fit, 10, interval = "exact"), "'arg' should be one of")

# ---- Dependent sites: the adjusted profile -----------------------------------
set.seed(3)
sites <- cbind(runif(10, 0, 10), runif(10, 0, 10))
frechetField <- rmaxstable(30, sites, "smith", c(cov11 = 4, cov12 = 0, cov22 = 4))
maxima <- 10 + 2 * log(frechetField)
f0 <- gevFit(maxima, sites)
f1 <- gevFit(maxima, sites, loc = ~ x)
# The scaled profile is, to first order, the sandwich's Wald interval and
# not the Hessian's: widths agree to 15%, where the two types differ more.
adjusted <- confint(f1, "loc.(Intercept)", method = "profile")
plainCI <- confint(f1, "loc.(Intercept)", method = "profile", type = "hessian")
sandwichWidth <- diff(confint(f1, "loc.(Intercept)")[1, ])
hessianWidth <- diff(confint(f1, "loc.(Intercept)", type = "hessian")[1, ])
expect_true(abs(sandwichWidth / hessianWidth - 1) > 0.3)
expect_equal(diff(adjusted[1, ]), sandwichWidth, tolerance = 0.15)
expect_equal(diff(plainCI[1, ]), hessianWidth, tolerance = 0.15)
# The adjusted shape interval against its formula computed here from
# evd::dgev: H by differences of the independence likelihood, J from the
# scores of whole blocks (a block's sites are dependent, so a score per
# maximum would be wrong), both at the estimate; at each end the plain
# statistic times (H^-1)_kk / (H^-1 J H^-1)_kk is the chi-square quantile.
blockLogLik <- function(theta) rowSums(matrix(evd::dgev(maxima, theta[1], theta[2],
                                                        theta[3], log = TRUE), nrow(maxima)))
theta0 <- unname(coef(f0))
h <- 1e-4 * diag(3)
blockScores <- sapply(1:3, function(k) (blockLogLik(theta0 + h[k, ]) -
                                            blockLogLik(theta0 - h[k, ])) / 2e-4)
logLik0 <- function(theta) sum(blockLogLik(theta))
information <- -outer(1:3, 1:3, Vectorize(function(k, j)
    (logLik0(theta0 + h[k, ] + h[j, ]) - logLik0(theta0 + h[k, ] - h[j, ]) -
         logLik0(theta0 - h[k, ] + h[j, ]) + logLik0(theta0 - h[k, ] - h[j, ])) / 4e-8))
inverse <- solve(information)
shapeScale <- inverse[3, 3] / (inverse %*% crossprod(blockScores) %*% inverse)[3, 3]
shapeProfile <- function(shape) -optim(theta0[1:2], function(par) {
    if (par[2] <= 0) return(1e10)
    -sum(blockLogLik(c(par, shape)))
}, control = list(reltol = 1e-14, maxit = 5000))$value
adjustedShape <- confint(f0, "shape.(Intercept)", method = "profile")
expect_true(shapeScale < 0.85)   # the sites' dependence matters here
for (end in adjustedShape)
    expect_equal(shapeScale * 2 * (f0$logLik - shapeProfile(end)), qchisq(0.95, 1),
                 tolerance = 1e-4, scale = 1)
# A return level at a new place, covariates in the location: the solved
# coefficient keeps the level on its profile's ridge.
away <- returnLevel(f1, 50, newdata = rbind(c(20, 5)), interval = "profile")
expect_true(away$lower < away$level && away$level < away$upper)
expect_equal(away$upper - away$lower, 2 * qnorm(0.975) * away$se, tolerance = 0.3)

# ---- start, fixed and control ------------------------------------------------
# A coefficient held fixed: the fit is evd's with that shape held, and it
# has no variance.
held <- gevFit(matrix(x), cbind(0, 0), fixed = list("shape.(Intercept)" = 0.1))
refHeld <- evd::fgev(x, shape = 0.1, control = list(reltol = 1e-13), std.err = FALSE)
expect_identical(coef(held)[["shape.(Intercept)"]], 0.1)
expect_equal(held$logLik, -refHeld$deviance / 2, tolerance = 1e-6, scale = 1)
expect_identical(rownames(vcov(held)), c("loc.(Intercept)", "scale.(Intercept)"))
expect_identical(held$df, 2L)
expect_true(is.na(summary(held)$coefficients["shape.(Intercept)", "Std. Error"]))
expect_stdout(print(held), "held fixed: shape.\\(Intercept\\) = 0.1")
# The delta standard error of a level counts no variance for it.
expect_true(all(is.finite(returnLevel(held, 10, se = TRUE)$se)))
# start as a named list, a named vector and an unnamed vector of all.
expect_identical(coef(gevFit(matrix(x), cbind(0, 0), start = list("loc.(Intercept)" = 29))),
                 coef(gevFit(matrix(x), cbind(0, 0), start = c("loc.(Intercept)" = 29))))
# One start is the default; more find the same maximum here.
expect_identical(coef(gevFit(maxima, sites, loc = ~ x, control = list(starts = 3))),
                 coef(f1))
bad <- list(
    list(list(fixed = list(shape = 0)), "'fixed' names 'shape', which is not a parameter"),
    list(list(fixed = list("shape.(Intercept)" = NA_real_)), "fixed\\$shape.\\(Intercept\\) = NA"),
    list(list(fixed = list("shape.(Intercept)" = 0.1), start = list("shape.(Intercept)" = 0)),
         "'start' and 'fixed' both name 'shape.\\(Intercept\\)'"),
    list(list(fixed = list("loc.(Intercept)" = 30, "scale.(Intercept)" = 4,
                           "shape.(Intercept)" = 0)), "holds every coefficient"),
    list(list(fixed = list("shape.(Intercept)" = -0.9)), "'fixed' gives a maximum outside"),
    list(list(start = list(loc = 1)), "'start' names 'loc'"),
    list(list(control = list(iterations = 3)), "'control' has unknown element"),
    list(list(control = list(starts = 0)), "'control\\$starts' must be a single whole"))
for (case in bad)
    expect_error(do.call(gevFit, c(list(matrix(x), cbind(0, 0)), case[[1]])),
                 case[[2]], info = case[[2]])
expect_warning(short <- gevFit(maxima, sites, loc = ~ x, control = list(maxit = 1)),
               "gevFit: not converged after 1 iterations",
               class = "kestrelbannerConvergenceWarning")
expect_identical(short$convergence, 1L)

# ---- anova -------------------------------------------------------------------
table <- anova(f0, f1)
expect_inherits(table, "anova")
expect_identical(names(table), c("Df", "logLik", "Chisq", "Chi Df", "Pr(>Chisq)"))
expect_identical(table$Df, c(3L, 4L))
expect_identical(anova(f1, f0), table)
# For one restriction the vertical adjustment is, to first order, the plain
# statistic times the Pace-Salvan-Sartori scale.
plainStatistic <- 2 * (f1$logLik - f0$logLik)
scale <- kb$fitProfileScale(f1$information, crossprod(f1$scores), 2L)
expect_equal(table$Chisq[[2]], plainStatistic * scale, tolerance = 0.1)
expect_equal(table[["Pr(>Chisq)"]][[2]], pchisq(table$Chisq[[2]], 1, lower.tail = FALSE))
# A restriction by fixed and one by a term left out, in one table.
noShape <- gevFit(maxima, sites, fixed = list("shape.(Intercept)" = 0))
expect_identical(anova(f1, noShape, f0)$Df, c(2L, 3L, 4L))
refusals <- list(
    list(quote(anova(f0)), "two or more nested fits"),
    list(quote(anova(f0, gevFit(maxima[-1, ], sites, loc = ~ x))), "different data"),
    list(quote(anova(f0, gevFit(maxima, sites[10:1, ], loc = ~ x))), "different data"),
    list(quote(anova(f1, gevFit(maxima, sites, scale = ~ x))), "same number"),
    list(quote(anova(gevFit(maxima, sites, scale = ~ y), gevFit(maxima, sites, loc = ~ x + y))),
         "not nested in Model 2: it has coefficients the larger fit has not"),
    list(quote(anova(f0, 1)), "every argument must be a gevFit"))
for (case in refusals)
    expect_error(eval(case[[1]]), case[[2]], info = case[[2]])

# ---- Residuals and fitted margins --------------------------------------------
set.seed(11)
gumbel <- matrix(10 + 2 * -log(-log(runif(200 * 3))), 200)
gumbel[5, 2] <- NA
gumbelFit <- gevFit(gumbel, cbind(1:3, 0))
r <- residuals(gumbelFit)
expect_identical(dim(r), dim(gumbel))
expect_true(is.na(r[5, 2]) && sum(is.na(r)) == 1L)
margins <- fitted(gumbelFit)
expect_identical(dim(margins), c(200L, 3L, 3L))
expect_identical(dimnames(margins)[[3]], c("loc", "scale", "shape"))
expect_equal(r[1, ], -log(-log(evd::pgev(gumbel[1, ], margins[1, , "loc"],
                                         margins[1, , "scale"], margins[1, 1, "shape"]))),
             tolerance = 1e-10)
# Standard Gumbel: mean Euler's constant, variance pi^2 / 6, each within
# four standard errors of 599 values.
expect_true(abs(mean(r, na.rm = TRUE) - 0.5772) < 4 * pi / sqrt(6 * 599))
expect_true(abs(var(as.vector(r), na.rm = TRUE) / (pi^2 / 6) - 1) < 0.25)
# With a temporal trend every block has its own location.
years <- data.frame(t = seq(-1, 1, length.out = 200))
trendFit <- gevFit(gumbel + 3 * years$t, cbind(1:3, 0), temporal = list(loc = ~ t),
                   temporalData = years)
loc <- fitted(trendFit)[, , "loc"]
b <- coef(trendFit)
expect_equal(loc[, 1], b[["loc.(Intercept)"]] + b[["tempLoc.t"]] * years$t)
expect_equal(loc[7, ], predict(trendFit, temporalNewdata = years[7, , drop = FALSE])[, "loc"],
             check.attributes = FALSE)

# ---- A joint fit's margins ---------------------------------------------------
joint <- suppressWarnings(maxStableFit(maxima[, 1:6], sites[1:6, ], "smith",
                                       margins = "gev"))
expect_identical(names(returnLevel(joint, 10, interval = "delta")),
                 c("level", "se", "lower", "upper"))
expect_error(returnLevel(joint, 10, interval = "profile"), "profile the margins")
expect_error(returnLevel(joint, 10, se = TRUE, type = "hessian"), "joint fit's sandwich")

# The plot's band takes the same choice.
pdf(NULL)
expect_silent(plot(fit, which = "returnLevel", interval = "profile", type = "hessian"))
expect_error(plot(fit, which = 3, interval = "exact"), "'arg' should be one of")
dev.off()
