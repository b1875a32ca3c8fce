# maxStableFit where a fit can go wrong: a wrong optimum from the
# madogram's start, no convergence, parameters at a bound, raw maxima taken
# for unit Frechet; and its intervals and tests.

# ---- The geometric Gaussian trap ---------------------------------------------
# The madogram's start sits near the sigma2 cap, on the ridge towards the
# Brown-Resnick limit; from one start the search stays there, 0.2 below
# the maximum. The default restarts reach the best of 20 starts.
set.seed(22)
s <- cbind(runif(12, 0, 300), runif(12, 0, 400))
z <- rmaxstable(200, s, "geometric", c(sigma2 = 5, nugget = 0, range = 100, smooth = 1),
                correlation = "powerExp")
for (correlation in c("powerExp", "whittleMatern")) {
    fitWith <- function(starts) suppressWarnings(maxStableFit(z, s, "geometric",
        correlation = correlation, fixed = list(nugget = 0), control = list(starts = starts)))
    one <- fitWith(1)
    default <- suppressWarnings(maxStableFit(z, s, "geometric", correlation = correlation,
                                             fixed = list(nugget = 0)))
    best <- fitWith(20)
    expect_true(one$logLik < best$logLik - 0.1, info = correlation)
    expect_true(default$logLik > best$logLik - 0.05, info = correlation)
    expect_true(coef(default)[["sigma2"]] < 20, info = correlation)
    expect_equal(length(default$optima), 3L)
}
# The starts disagreed: summary says so.
expect_stdout(print(summary(default)), "starts reached different maxima")

# ---- Not converged ------------------------------------------------------------
set.seed(1)
coords <- cbind(runif(10), runif(10))
zb <- rmaxstable(60, coords, "brownResnick", c(range = 0.3, smooth = 1.99))
expect_warning(short <- maxStableFit(zb, coords, "brownResnick", control = list(maxit = 2)),
               "not converged after [0-9]+ iterations", class = "kestrelbannerConvergenceWarning")
expect_stdout(print(short), "did not converge")

# ---- Parameters at a bound -----------------------------------------------------
# Each fixture ends at its bound: a Brown-Resnick smooth of 2, a powered
# exponential smooth of 2, a Whittle-Matern smooth of 100 (fitted to a
# powered-exponential field of smooth near 2), a nugget of 0.
set.seed(1)
coords <- cbind(runif(10), runif(10))
zs <- rmaxstable(60, coords, "schlather", c(nugget = 0, range = 0.3, smooth = 1.99),
                 correlation = "powerExp")
set.seed(1)
coordsN <- cbind(runif(10), runif(10))
zn <- rmaxstable(60, coordsN, "schlather", c(nugget = 0, range = 0.5, smooth = 1))
boundCases <- list(
    list(quote(maxStableFit(zb, coords, "brownResnick")), "smooth", 2),
    list(quote(maxStableFit(zs, coords, "schlather", correlation = "powerExp",
                            fixed = list(nugget = 0))), "smooth", 2),
    list(quote(maxStableFit(zs, coords, "schlather", fixed = list(nugget = 0))), "smooth", 100),
    list(quote(maxStableFit(zn, coordsN, "schlather", fixed = list(smooth = 1))), "nugget", 0))
for (case in boundCases) {
    label <- deparse1(case[[1]])
    expect_warning(fit <- eval(case[[1]]), paste0("'", case[[2]], "' is at its bound"),
                   class = "kestrelbannerBoundaryWarning", info = label)
    expect_identical(fit$atBound, setNames(case[[3]], case[[2]]), info = label)
    expect_identical(coef(fit)[[case[[2]]]], case[[3]], info = label)
    expect_true(is.na(sqrt(diag(vcov(fit)))[[case[[2]]]]), info = label)
    others <- setdiff(names(coef(fit)), case[[2]])
    expect_true(all(is.finite(sqrt(diag(vcov(fit)))[others])), info = label)
    expect_true(is.finite(CLIC(fit)), info = label)
    expect_stdout(print(fit), paste0(case[[2]], " = ", case[[3]], ": at bound"), info = label)
    expect_stdout(print(summary(fit)), "at bound", info = label)
}
# The geometric model's cap is its Brown-Resnick limit.
expect_warning(geo <- maxStableFit(zb, coords, "geometric", fixed = list(nugget = 0, smooth = 1)),
               "'sigma2' is at its bound 50", class = "kestrelbannerBoundaryWarning")
expect_stdout(print(geo), "sigma2 = 50: at bound: the Brown-Resnick limit")

# ---- Raw maxima are not unit Frechet ---------------------------------------------
raw <- 20 + 3 * log(zb)
expect_warning(try(maxStableFit(raw, coords, "brownResnick", control = list(starts = 1)),
                   silent = TRUE),
               "frechet\\(\\)", class = "kestrelbannerMarginsWarning")
gev <- gevFit(raw, coords)
expect_silent(kestrelbanner:::checkFrechetMargins(frechet(gev)))

# ---- start and fixed by name ----------------------------------------------------
expect_silent(expect_error(maxStableFit(zb, coords, "brownResnick", start = list(smooth = 3)),
                           "start\\$smooth = 3 is outside \\(0, 2\\]: 'smooth'"))
expect_error(maxStableFit(zb, coords, "brownResnick", fixed = list(rnage = 1)),
             "'fixed' names 'rnage'")

# ---- Intervals -------------------------------------------------------------------
fit <- maxStableFit(zn, coordsN, "brownResnick", fixed = list(smooth = 1))
wald <- confint(fit, "range")
expect_equal(mean(wald), coef(fit)[["range"]], tolerance = 1e-12)
expect_true(all(confint(fit, "range", type = "hessian") != wald))
# The adjusted profile interval against roots of the statistic written here:
# W(range) scaled by (H^-1) / (G^-1), the ratio of the two variances on
# the log scale the search uses, crossing qchisq(0.95, 1).
profile <- confint(fit, "range", method = "profile")
ratio <- vcov(fit, type = "hessian")[[1]] / vcov(fit)[[1]]
W <- function(r) 2 * (fit$logLik - maxStableLogLik(zn, coordsN, "brownResnick",
                                                   c(range = r, smooth = 1)))
excess <- function(r) ratio * W(r) - qchisq(0.95, 1)
est <- coef(fit)[["range"]]
roots <- c(uniroot(excess, c(est / 3, est), tol = 1e-10)$root,
           uniroot(excess, c(est, est * 3), tol = 1e-10)$root)
expect_equal(unname(profile[1, ]), roots, tolerance = 1e-6 * diff(roots))
plain <- confint(fit, "range", method = "profile", type = "hessian")
expect_true(diff(plain[1, ]) < diff(profile[1, ]) || ratio > 1)

# ---- Tests of nested fits ----------------------------------------------------------
set.seed(4)
zq <- rmaxstable(60, coordsN, "schlather", c(nugget = 0.3, range = 0.5, smooth = 1))
free <- maxStableFit(zq, coordsN, "schlather", fixed = list(smooth = 1))
noNugget <- maxStableFit(zq, coordsN, "schlather", fixed = list(smooth = 1, nugget = 0))
table <- anova(noNugget, free)
# The scalar form: W scaled by (H^-1) / (G^-1) of the nugget, and the
# mixture of chi-square on 0 and 1 df (a nugget of 0 is on its bound).
scaleNugget <- vcov(free, type = "hessian")["nugget", "nugget"] / vcov(free)["nugget", "nugget"]
statistic <- scaleNugget * 2 * (free$logLik - noNugget$logLik)
expect_equal(table[2, "Chisq"], statistic)
expect_equal(table[2, "Pr(>Chisq)"], pchisq(statistic, 1, lower.tail = FALSE) / 2)
expect_identical(names(table), c("Df", "logLik", "Chisq", "Chi Df", "Pr(>Chisq)"))
expect_stdout(print(table), "chi-bar-square")
expect_true(table[2, "Pr(>Chisq)"] >= 0 && table[2, "Pr(>Chisq)"] <= 1)
# A nugget estimated at its bound 0, as about half of the data of a null
# of no nugget give: the alternative is the null, so the statistic is 0 and
# its p-value 1 (the mixture's point mass), not a refusal; Df is logLik()'s
# df, the at-bound nugget counted. Held elsewhere by the null, the nugget
# leaves a statistic of no known scale.
atZero <- suppressWarnings(maxStableFit(zn, coordsN, "schlather", fixed = list(smooth = 1)))
zeroNull <- maxStableFit(zn, coordsN, "schlather", fixed = list(smooth = 1, nugget = 0))
zeroTable <- anova(zeroNull, atZero)
expect_identical(zeroTable$Df, c(1L, 2L))
expect_identical(zeroTable$Df, vapply(list(zeroNull, atZero),
                                      function(f) attr(logLik(f), "df"), 0L))
expect_identical(zeroTable[2, "Chisq"], 0)
expect_identical(zeroTable[2, "Pr(>Chisq)"], 1)
expect_stdout(print(zeroTable), "chi-bar-square")
elsewhere <- maxStableFit(zn, coordsN, "schlather", fixed = list(smooth = 1, nugget = 0.2))
expect_true(is.na(anova(elsewhere, atZero)[2, "Chisq"]))
# One restriction, interior: the scaled statistic of the scalar form.
expect_error(anova(noNugget, maxStableFit(zb, coords, "brownResnick", fixed = list(smooth = 1))),
             "different")
cut <- maxStableFit(zq, coordsN, "schlather", fixed = list(smooth = 1), cutoff = 0.5)
expect_error(anova(noNugget, cut), "different pairs")
