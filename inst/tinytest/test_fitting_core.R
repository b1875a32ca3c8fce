# The shared fitting core on small objectives and through krigingFit:
# the parameters' maps, one behaviour of start, fixed and control, the
# search with its restarts, the warnings of what went wrong, and the
# inference (vcov, profile intervals, likelihood-ratio tests).
source("helpers.R", local = TRUE)
kb <- asNamespace("kestrelbanner")

# ---- The maps to the real line -------------------------------------------
# Each kind: the value comes back from the real line, and dx/dt is the
# numerical derivative of the inverse map.
maps <- list(
    list(b = kb$bounds(-Inf, Inf), x = -3.5, map = "identity"),
    list(b = kb$positiveBounds(), x = 0.02, map = "lower"),
    list(b = kb$bounds(0.5, Inf), x = 7, map = "lower"),
    list(b = kb$bounds(-Inf, 2), x = 1.2, map = "upper"),
    list(b = kb$bounds(0, 2), x = 1.999, map = "logistic"),
    list(b = kb$bounds(2^-52, 100), x = 0.7, map = "logistic"))
for (case in maps) {
    table <- kb$fitParameterTable(list(a = case$b))
    expect_identical(table$a$map, case$map)
    t <- kb$fitToReal(list(a = case$x), table)
    expect_equal(kb$fitFromReal(t, table)$a, case$x, tolerance = 1e-14, info = case$map)
    h <- 1e-6
    numeric <- (kb$fitFromReal(t + h, table)$a - kb$fitFromReal(t - h, table)$a) / (2 * h)
    expect_equal(kb$fitJacobian(t, table), numeric, tolerance = 1e-7, info = case$map)
}
# The one bounds table: the max-stable caps are read from it.
dep <- kb$dependenceBounds("geometric", "powerExp", 2)
expect_identical(c(dep$smooth$upper, dep$nugget$upper, dep$sigma2$upper), c(2, 1, 50))
expect_identical(kb$dependenceBounds("brownResnick", "whittleMatern", 2)$smooth$upper, 2)
expect_identical(kb$dependenceBounds("schlather", "whittleMatern", 2)$smooth$upper, 100)
expect_identical(kb$dependenceBounds("schlather", "bessel", 3)$smooth$lower, 0.5)

# ---- start and fixed -------------------------------------------------------
table <- kb$fitParameterTable(list(range = kb$positiveBounds(),
                                   smooth = kb$bounds(0, 2, openLower = TRUE),
                                   nugget = kb$bounds(0, 1)))
valueErrors <- list(
    list(list(rnage = 1), "'start' names 'rnage', which is not a parameter estimated here; it may name 'range', 'smooth', 'nugget'"),
    list(list(smooth = 3), "start\\$smooth = 3 is outside \\(0, 2\\]: 'smooth' must lie in \\(0, 2\\]"),
    list(list(smooth = 0), "start\\$smooth = 0 is outside \\(0, 2\\]"),
    list(list(range = -1), "start\\$range = -1 is outside \\(0, Inf\\): 'range' must be positive"),
    list(list(range = NA_real_), "start\\$range = NA is not a finite number"),
    list(c(range = 1, range = 2), "with distinct names"),
    list(c(1, 2), "must be a named list"),
    list(list(range = 1:2), "must be a named list"))
for (case in valueErrors)
    expect_error(kb$fitNamedValues(case[[1]], table, "start"), case[[2]], info = case[[2]])
# A list and a vector are the same; a closed bound is admissible.
expect_identical(kb$fitNamedValues(c(range = 2, nugget = 0), table, "fixed"),
                 kb$fitNamedValues(list(range = 2, nugget = 0), table, "fixed"))
# A start on a cap is moved strictly inside; an interior one is untouched.
inside <- kb$fitMoveInside(list(range = 3, smooth = 2, nugget = 0), table)
expect_identical(inside$range, 3)
expect_true(inside$smooth < 2 && inside$smooth > 1.8 && inside$nugget > 0)
expect_true(all(is.finite(kb$fitToReal(inside, table))))

# A non-finite log-likelihood at the start names the culprit, and the
# density's own "NaNs produced" does not leak out.
objective <- function(values) {
    smooth <- if (is.null(values$smooth)) 1 else values$smooth
    sum(log(1.5 - smooth)) - (if (is.null(values$range)) 1 else values$range)^2
}
expect_silent(expect_error(kb$fitCheckStart(objective, list(range = 2, smooth = 1.8)),
    "not finite at start\\$smooth = 1.8 \\(it is finite without it\\)"))
expect_identical(kb$fitCheckStart(objective, list(range = 2, smooth = 1)),
                 list(range = 2, smooth = 1))

# The same rules through krigingFit: fixed = list(...) is the by-value
# argument, to the bit.
set.seed(11)
sites <- matrix(runif(60), ncol = 2)
obs <- 2 + drop(crossprod(chol(refCovariance(as.matrix(dist(sites)), "whittleMatern",
                                             1, 0.2, 1) + 0.1 * diag(30)), rnorm(30)))
byValue <- krigingFit(obs, sites, smooth = 1, nugget = 0.1)
expect_identical(coef(krigingFit(obs, sites, fixed = list(smooth = 1, nugget = 0.1))),
                 coef(byValue))
expect_identical(coef(krigingFit(obs, sites, fixed = c(smooth = 1, nugget = 0.1))),
                 coef(byValue))
fitErrors <- list(
    list(list(smooth = 1, fixed = list(smooth = 2)), "'smooth' is given both as an argument and in 'fixed'"),
    list(list(fixed = list(range = 1)), "'fixed' names 'range': krigingFit estimates the sill and the range always"),
    list(list(fixed = list(angle = 30)), "'fixed' holds 'angle' alone"),
    list(list(fixed = list(smoth = 1)), "'fixed' names 'smoth', which is not a parameter"),
    list(list(nugget = TRUE, start = list(nuget = 0.1)), "'start' names 'nuget'"),
    list(list(model = "powerExp", start = list(smooth = 3)),
         "start\\$smooth = 3 is outside \\[0, 2\\]"),
    list(list(control = list(starts = 0)), "'control\\$starts' must be a single whole number >= 1"),
    list(list(control = list(maxit = 2.5)), "'control\\$maxit' must be a single whole number >= 1"),
    list(list(control = list(trace = -1)), "'control\\$trace' must not be negative"),
    list(list(control = list(restarts = 3)), "'control' has unknown element\\(s\\) 'restarts'"))
for (case in fitErrors)
    expect_error(do.call(krigingFit, c(list(obs, sites), case[[1]])), case[[2]],
                 info = case[[2]])
# A powered-exponential start at its cap 2 is moved inside and fitted.
atCap <- suppressWarnings(krigingFit(obs, sites, "powerExp", start = list(smooth = 2)))
expect_true(atCap$start[["smooth"]] < 2 && is.finite(atCap$logLik))

# ---- The search: restarts and the best kept --------------------------------
# Two minima, the deeper one away from the start: one start stays in the
# near one, three find the far one, and the spread of the optima is kept.
twoWells <- function(t) min((t[1] - 1)^2 + t[2]^2, (t[1] + 1)^2 + t[2]^2 - 1) +
    0.1 * t[1]^4
control <- kb$fitControl(list())
search <- function(origin) kb$fitSearch(twoWells, origin, control)
one <- kb$fitMultiStart(kb$fitSpreadStarts(c(1, 0), 1, 1L), search)
three <- kb$fitMultiStart(kb$fitSpreadStarts(c(1, 0), 1, 3L), search)
expect_true(one$point[[1]] > 0 && three$point[[1]] < 0)
expect_true(three$value < one$value - 0.5)
expect_equal(length(three$optima), 3L)
expect_equal(three$spread, diff(range(-three$optima)))
# Starts are deterministic, and the first is the origin itself.
expect_identical(kb$fitSpreadStarts(c(a = 1, b = 2), 1:2, 4L),
                 kb$fitSpreadStarts(c(a = 1, b = 2), 1:2, 4L))
expect_identical(kb$fitSpreadStarts(c(a = 1, b = 2), 1:2, 4L)[[1]], c(a = 1, b = 2))
# krigingFit: one start is the first of three where it is the best.
expect_identical(coef(krigingFit(obs, sites, smooth = 1, nugget = TRUE,
                                 control = list(starts = 1))),
                 coef(krigingFit(obs, sites, smooth = 1, nugget = TRUE)))

# ---- What went wrong, with classes -----------------------------------------
expect_warning(short <- krigingFit(obs, sites, nugget = TRUE, control = list(maxit = 3)),
               "not converged after [0-9]+ iterations: Nelder-Mead reached",
               class = "kestrelbannerConvergenceWarning")
# A parameter at a bound: a coordinate far out on the real line, confirmed
# by the fit held there; a tiny interior value whose hold costs more is not.
boundTable <- kb$fitParameterTable(list(nugget = kb$bounds(0, 1), range = kb$positiveBounds()))
near <- kb$fitNearBounds(c(nugget = -12, range = -12), boundTable)
expect_identical(near, c(nugget = 0))
expect_identical(kb$fitNearBounds(c(nugget = 12, range = 0), boundTable), c(nugget = 1))
# Bounded above only: far out towards minus infinity is no bound.
capTable <- kb$fitParameterTable(list(cap = kb$bounds(-Inf, 2)))
expect_identical(kb$fitNearBounds(c(cap = -12), capTable), c(cap = 2))
expect_identical(length(kb$fitNearBounds(c(cap = 12), capTable)), 0L)
expect_identical(kb$fitConfirmBounds(near, -10, function(name, value) -10.005), near)
expect_identical(kb$fitConfirmBounds(near, -10, function(name, value) -10.5),
                 near[0])
expect_warning(kb$fitBoundaryWarning("aFit", near), "'nugget' is at its bound 0",
               class = "kestrelbannerBoundaryWarning")
# A smooth field: its powered-exponential smooth runs to the cap 2.
set.seed(3)
line <- cbind(sort(runif(40, 0, 3)))
smoothLine <- sin(2 * line[, 1]) + cos(3 * line[, 1])
expect_warning(capped <- krigingFit(smoothLine, line, "powerExp", nugget = 1e-4),
               "'smooth' is at its bound 2", class = "kestrelbannerBoundaryWarning")
expect_identical(capped$atBound, c(smooth = 2))
expect_true(is.na(sqrt(diag(vcov(capped)))[["smooth"]]))
expect_stdout(print(summary(capped)), "maximum likelihood, at its bound 2")
expect_stdout(print(capped), "at bound: smooth = 2")
# A singular information: a warning and NA, never silent.
expect_warning(singular <- kb$fitInverseInformation(matrix(1, 2, 2), "aFit"),
               "singular", class = "kestrelbannerInformationWarning")
expect_true(all(is.na(singular)))
expect_warning(kb$fitInverseInformation(diag(c(1, -1)), "aFit"), "indefinite",
               class = "kestrelbannerInformationWarning")

# ---- Sandwich and CLIC -------------------------------------------------------
# Independent normal blocks with known variance: H = J in expectation, and
# here exactly H = n, J = sum of squared residuals, so the sandwich is the
# empirical variance of the mean over n.
y <- c(0.3, -1.2, 0.8, 2.1, -0.4)
blocks <- function(m) -(y - m)^2 / 2
scores <- kb$fitScores(blocks, c(m = mean(y)))
H <- -kb$fitHessian(function(m) sum(blocks(m)), c(m = mean(y)))
sandwich <- kb$fitSandwich(H, scores, "aFit")
expect_equal(drop(sandwich$vcov), sum((y - mean(y))^2) / length(y)^2, tolerance = 1e-8)
expect_equal(sandwich$penalty, sum((y - mean(y))^2) / length(y), tolerance = 1e-8)
expect_equal(kb$fitCLIC(-3, sandwich$penalty), 6 + 2 * sandwich$penalty)

# ---- Profiles and tests of composite likelihoods --------------------------
# A quadratic log-likelihood l = -1/2 theta'A theta, maximum at 0: its
# profile interval is the Wald one, +-z sqrt((A^-1)_11), and the scale of
# Pace, Salvan and Sartori, (H^-1)_11 / (G^-1)_11, narrows or widens it by
# its square root.
A <- matrix(c(2, 0.6, 0.6, 1), 2, 2)
quadratic <- function(t) -sum(t * (A %*% t)) / 2
estimate <- c(a = 0, b = 0)
sd1 <- sqrt(solve(A)[1, 1])
profile <- kb$fitProfile(quadratic, estimate, 1L, control)
expect_equal(profile(0.7), -0.7^2 / (2 * sd1^2), tolerance = 1e-8)
plainEnds <- kb$fitProfileInterval(profile, 0, sd1, 0, 0.9)
expect_equal(plainEnds, c(-1, 1) * qnorm(0.95) * sd1, tolerance = 1e-7)
J <- A %*% diag(c(4, 1)) %*% A        # a sandwich other than H^-1
scale <- kb$fitProfileScale(A, J, 1L)
sandwich <- solve(A) %*% J %*% solve(A)
expect_equal(scale, solve(A)[1, 1] / sandwich[1, 1])
expect_equal(kb$fitProfileInterval(profile, 0, sd1, 0, 0.9, scale = scale),
             c(-1, 1) * qnorm(0.95) * sqrt(sandwich[1, 1]), tolerance = 1e-7)
expect_identical(kb$fitProfileScale(A, NULL, 1L), 1)
# Far out along a profile whose nuisance maximum moves fast (a = 10 x
# here), a search from the estimate's nuisance point starts where the
# likelihood cannot be evaluated (only |a - 10 x| < 5 can), and nlminb
# stops there at once. The walk reaches the ridge in steps: the profile at
# x = 1 is its maximum, -1/2, and the interval is the Wald one. Taking the
# failed search as the profile would end the interval at the edge of the
# region, +-1/2.
edged <- function(t) {
    offset <- t[[2]] - 10 * t[[1]]
    if (!all(is.finite(t)) || abs(offset) >= 5) return(-Inf)
    -t[[1]]^2 / 2 - offset^2 / 2 - (t[[3]] - t[[2]])^2 / 2
}
walked <- kb$fitProfile(edged, c(x = 0, a = 0, b = 0), 1L, control)
expect_equal(walked(1), -1 / 2, tolerance = 1e-6)
expect_equal(kb$fitProfileInterval(walked, 0, 1, 0, 0.95), c(-1, 1) * qnorm(0.975),
             tolerance = 1e-6)
# A point counted beyond an end where the search did not converge (its
# value finite but marked unsettled) may lie inside: the interval warns.
# Unsettled points inside the interval leave it as it is, silently.
marked <- function(unsettled) function(x) structure(-x^2 / 2, unsettled = unsettled(x))
expect_warning(ends <- kb$fitProfileInterval(marked(function(x) abs(x) > 1.5), 0, 1, 0,
                                             0.95, what = "'x'"),
               "profile of 'x' was not maximised", class = "kestrelbannerConvergenceWarning")
expect_equal(ends, c(-1, 1) * qnorm(0.975), tolerance = 1e-6)
expect_silent(kb$fitProfileInterval(marked(function(x) abs(x) < 1.5), 0, 1, 0, 0.95))
# So through the profile itself: searches cut short at 3 iterations
# converge nowhere away from the estimate on this ridge.
ridge <- function(t) -t[[1]]^2 / 2 - cosh(t[[2]] - 10 * t[[1]]) + 1
short <- kb$fitProfile(ridge, c(x = 0, a = 0), 1L, kb$fitControl(list(maxit = 3)))
expect_warning(kb$fitProfileInterval(short, 0, 1, 0, 0.95),
               class = "kestrelbannerConvergenceWarning")
# An end that is never met is the bound (here, the reach of the steps).
flat <- function(x) -abs(x) * 1e-6
expect_identical(kb$fitProfileInterval(flat, 0, 1, 0, 0.95, lower = -2), c(-2, Inf))
# The vertical adjustment: with J = H the adjusted statistic is the plain
# one; with J = 2H (G = H / 2) it is half of it; on the quadratic the
# plain statistic of b = 1 is 1 / (A^-1)_22.
plain <- kb$fitAdjustedRatio(quadratic, estimate, A, A, c(b = 1), control)
expect_equal(plain$statistic, 1 / solve(A)[2, 2], tolerance = 1e-6)
expect_equal(kb$fitAdjustedRatio(quadratic, estimate, A, 2 * A, c(b = 1), control)$statistic,
             plain$statistic / 2, tolerance = 1e-6)
expect_equal(plain$p.value, pchisq(plain$statistic, 1, lower.tail = FALSE))
# The mixture of a restriction on a bound: a statistic of 0 (or one the
# optimisers left at 1e-9) is no evidence; else half the chi2_1 tail.
expect_identical(kb$fitLikelihoodRatio(-10, -10 - 5e-10, 1, onBound = 1L)$p.value, 1)
expect_equal(kb$fitLikelihoodRatio(-10, -12, 1, onBound = 1L)$p.value,
             pchisq(4, 1, lower.tail = FALSE) / 2)
expect_equal(kb$fitLikelihoodRatio(-10, -12, 2, onBound = 1L)$p.value,
             (pchisq(4, 1, lower.tail = FALSE) + pchisq(4, 2, lower.tail = FALSE)) / 2)
expect_equal(kb$fitLikelihoodRatio(-10, -12, 2)$p.value, pchisq(4, 2, lower.tail = FALSE))

# ---- krigingFit: vcov, confint, fitted, residuals ----------------------------
# The plain-R Gaussian log-likelihood at every parameter, for the fit with
# smooth 1, no nugget and a constant mean.
plainLogLik <- function(p) {
    cov <- refCovariance(as.matrix(dist(sites)), "whittleMatern", p[["sill"]],
                         p[["range"]], 1)
    r <- obs - p[["trend.(Intercept)"]]
    -15 * log(2 * pi) - determinant(cov)$modulus[[1L]] / 2 - sum(r * solve(cov, r)) / 2
}
fit <- krigingFit(obs, sites, smooth = 1)
free <- c("sill", "range", "trend.(Intercept)")
expect_equal(kb$fittedLogLik(fit, list()), fit$logLik, tolerance = 1e-10)
reference <- solve(-optimHess(coef(fit)[free], function(x) plainLogLik(x)))
expect_equal(vcov(fit), reference, tolerance = 1e-4, check.attributes = FALSE)
expect_identical(dimnames(vcov(fit)), list(free, free))
wald <- confint(fit, "range")
expect_equal(unname(wald[1, ]), coef(fit)[["range"]] + c(-1, 1) * qnorm(0.975) *
                 sqrt(vcov(fit)["range", "range"]))
# The profile interval of the range against one root-found here: for a
# given range the sill and the mean have closed forms, which leaves the
# profile exactly; uniroot() finds where it falls by qchisq(0.95, 1) / 2.
profileAt <- function(range) {
    R <- refCovariance(as.matrix(dist(sites)), "whittleMatern", 1, range, 1)
    one <- rep(1, 30)
    mu <- sum(solve(R, obs)) / sum(solve(R, one))
    r <- obs - mu
    sill <- sum(r * solve(R, r)) / 30
    -15 * (log(2 * pi) + 1 + log(sill)) - determinant(R)$modulus[[1L]] / 2
}
cut <- function(range) fit$logLik - profileAt(range) - qchisq(0.95, 1) / 2
best <- coef(fit)[["range"]]
rooted <- c(uniroot(cut, c(best / 50, best), tol = 1e-12)$root,
            uniroot(cut, c(best, best * 50), tol = 1e-12)$root)
profiled <- confint(fit, "range", method = "profile")
expect_equal(unname(profiled[1, ]), rooted, tolerance = 1e-5 * diff(rooted) / best)
expect_true(all(abs(profiled[1, ] - rooted) < 1e-4 * diff(rooted)))
expect_identical(colnames(profiled), c("2.5 %", "97.5 %"))
expect_error(confint(fit, "smooth"), "'parm' must name estimated parameters")
expect_error(confint(fit, level = 2), "'level' must be a single number between 0 and 1")

# fitted() is X beta, residuals() z - X beta, for a trend and a known mean.
planar <- krigingFit(obs, sites, smooth = 1, trend = ~ x + y)
beta <- coef(planar)[c("trend.(Intercept)", "trend.x", "trend.y")]
expect_equal(unname(fitted(planar)), drop(cbind(1, sites) %*% beta), tolerance = 1e-14)
expect_equal(unname(residuals(planar) + fitted(planar)), unname(obs), tolerance = 1e-14)
known <- krigingFit(obs, sites, smooth = 1, mean = 2)
expect_identical(unname(fitted(known)), rep(2, 30))
expect_identical(unname(residuals(known)), unname(obs) - 2)
# REML: the trend's block is the generalised least-squares covariance.
reml <- krigingFit(obs, sites, smooth = 1, trend = ~ x, method = "REML")
p <- coef(reml)
S <- refCovariance(as.matrix(dist(sites)), "whittleMatern", p[["sill"]], p[["range"]], 1)
X <- cbind(1, sites[, 1])
expect_equal(unname(vcov(reml)[c("trend.(Intercept)", "trend.x"),
                               c("trend.(Intercept)", "trend.x")]),
             solve(crossprod(X, solve(S, X))), tolerance = 1e-8)
expect_error(confint(reml, "trend.x", method = "profile"), "holds no trend to profile")

# ---- anova -------------------------------------------------------------------
# The null puts the nugget on its bound: half chi2_0, half chi2_1. With
# noise added the nugget is well inside, and the p-value is half chi2_1's
# tail; where the estimate is the bound itself, the statistic is 0 and the
# p-value 1.
smoothField <- sin(3 * sites[, 1]) + cos(2 * sites[, 2])
set.seed(8)
noisyField <- smoothField + rnorm(30, sd = 0.05)
noNugget <- krigingFit(noisyField, sites, smooth = 1.5)
withNugget <- krigingFit(noisyField, sites, smooth = 1.5, nugget = TRUE)
table <- anova(withNugget, noNugget)
expect_inherits(table, "anova")
expect_identical(names(table), c("Df", "logLik", "Chisq", "Chi Df", "Pr(>Chisq)"))
statistic <- 2 * (withNugget$logLik - noNugget$logLik)
expect_true(statistic > 1)
expect_equal(table$Chisq[[2]], statistic)
expect_equal(table[["Pr(>Chisq)"]][[2]], pchisq(statistic, 1, lower.tail = FALSE) / 2)
expect_true(any(grepl("chi-bar-square", attr(table, "heading"))))
atZero <- suppressWarnings(krigingFit(smoothField, sites, smooth = 1.5, nugget = TRUE))
expect_identical(names(atZero$atBound), "nugget")
expect_identical(anova(krigingFit(smoothField, sites, smooth = 1.5), atZero)[2, "Pr(>Chisq)"], 1)
noNugget <- krigingFit(obs, sites, smooth = 1)
# An interior restriction is plain chi-square, and says nothing of mixtures.
trendTable <- anova(noNugget, planar)
expect_equal(trendTable[["Pr(>Chisq)"]][[2]],
             pchisq(2 * (planar$logLik - noNugget$logLik), 2, lower.tail = FALSE))
expect_false(any(grepl("chi-bar-square", attr(trendTable, "heading"))))
anovaErrors <- list(
    list(list(noNugget, krigingFit(rev(obs), sites, smooth = 1, nugget = 0.1)),
         "the fits are of different data"),
    list(list(reml, krigingFit(obs, sites, smooth = 1, method = "REML")),
         "REML fits with different trends"),
    list(list(noNugget, krigingFit(obs, sites, "cauchy", smooth = 1)),
         "different models"),
    list(list(noNugget, krigingFit(obs, sites, smooth = 2)),
         "the same number of parameters"),
    list(list(noNugget), "needs two or more nested fits"),
    list(list(noNugget, lm(obs ~ 1)), "every argument must be a krigingFit"))
for (case in anovaErrors)
    expect_error(do.call(anova, case[[1]]), case[[2]], info = case[[2]])
