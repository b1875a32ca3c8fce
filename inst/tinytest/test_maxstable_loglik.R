# Pairwise log-likelihood of the max-stable models against independent
# references: evd's bivariate Husler-Reiss density, and Schlather's density
# derived here by symbolic differentiation of exp(-V).
library(kestrelbanner)

set.seed(11)
coords2 <- cbind(c(0, 1.3), c(0, 0.4))
h <- sqrt(sum(diff(coords2)^2))
lag <- diff(coords2)
z <- matrix(1 / rexp(24), 12, 2)
z[3, ] <- c(1e-3, 40)           # very different values
z[4, ] <- c(5, 5 * (1 + 1e-9))  # nearly equal

hrReference <- function(a, z)
    sum(log(evd::dbvevd(z, dep = 2 / a, model = "hr", mar1 = c(1, 1, 1),
                        mar2 = c(1, 1, 1))))

if (requireNamespace("evd", quietly = TRUE)) {
    sigma <- matrix(c(1.5, 0.3, 0.3, 0.8), 2)
    sigma2 <- 2.5
    rhoWm <- function(h, range, smooth)  # Whittle-Matern, written out here
        2^(1 - smooth) / gamma(smooth) * (h / range)^smooth *
            besselK(h / range, smooth)
    cases <- list(
        list(model = "smith", par = c(cov11 = 1.5, cov12 = 0.3, cov22 = 0.8),
             a = sqrt(drop(lag %*% solve(sigma) %*% t(lag)))),
        list(model = "brownResnick", par = c(range = 2, smooth = 1.2),
             a = sqrt(2 * (h / 2)^1.2)),
        list(model = "geometric",
             par = c(sigma2 = sigma2, nugget = 0.2, range = 1.1, smooth = 0.8),
             a = sqrt(2 * sigma2 * (1 - 0.8 * rhoWm(h, 1.1, 0.8)))))
    for (case in cases) {
        # evd's plain formula cancels to a zero density at row 3.
        got <- maxStableLogLik(z[-3, ], coords2, case$model, case$par)
        expect_equal(got, hrReference(case$a, z[-3, ]), tolerance = 1e-10,
                     info = case$model)
        expect_true(is.finite(maxStableLogLik(z, coords2, case$model, case$par)))
    }
}

# Schlather: the density from stats::D twice on exp(-V).
G <- quote(exp(-(x + y + sqrt(x^2 - 2 * r * x * y + y^2)) / (2 * x * y)))
density <- D(D(G, "x"), "y")
schlatherCases <- list(
    list(correlation = "powerExp", par = c(nugget = 0.3, range = 1.5, smooth = 1),
         rho = 0.7 * exp(-h / 1.5)),
    list(correlation = "cauchy", par = c(nugget = 0, range = 2, smooth = 1.5),
         rho = (1 + (h / 2)^2)^-1.5),
    list(correlation = "caugen",
         par = c(nugget = 0.1, range = 1, smooth = 1, smooth2 = 1.5),
         rho = 0.9 * (1 + h^1.5)^(-1 / 1.5)))
for (case in schlatherCases) {
    zz <- z[-3, ]   # the plain derivative loses all digits at z = (1e-3, 40)
    ref <- sum(log(eval(density, list(x = zz[, 1], y = zz[, 2], r = case$rho))))
    got <- maxStableLogLik(zz, coords2, "schlather", case$par,
                           correlation = case$correlation)
    expect_equal(got, ref, tolerance = 1e-10, info = case$correlation)
}

# Where the plain formula cancels (a small, z far apart) the stable form
# stays finite and matches an evaluation in extended care: the two positive
# terms of V1 V2 - V12 summed in logs by hand.
stableHr <- function(a, z1, z2) {
    w <- a / 2 + (log(z2) - log(z1)) / a
    v <- a - w
    V <- exp(pnorm(w, log.p = TRUE) - log(z1)) + exp(pnorm(v, log.p = TRUE) - log(z2))
    t1 <- pnorm(w, log.p = TRUE) + pnorm(v, log.p = TRUE) - 2 * log(z1) - 2 * log(z2)
    t2 <- dnorm(w, log = TRUE) - log(a) - 2 * log(z1) - log(z2)
    m <- pmax(t1, t2)
    m + log(exp(t1 - m) + exp(t2 - m)) - V
}
far <- matrix(c(1e-2, 1e3, 1e-250, 1e250, 3, 3.0000001), ncol = 2, byrow = TRUE)
range <- 1e4
a <- sqrt(2 * (h / range)^1)
got <- maxStableLogLik(far, coords2, "brownResnick", c(range = range, smooth = 1),
                       blocks = TRUE)
expect_true(all(is.finite(got)))
expect_equal(got, stableHr(a, far[, 1], far[, 2]), tolerance = 1e-10)

# Many sites, a cutoff and missing values: the sum of two-site values over
# the pairs kept and the blocks both sites have.
set.seed(12)
coords <- cbind(runif(7), runif(7))
zm <- matrix(1 / rexp(7 * 9), 9, 7)
zm[sample(length(zm), 10)] <- NA
cutoff <- 0.5
par <- c(range = 0.4, smooth = 1.1)
d <- as.matrix(dist(coords))
total <- 0
for (i in 1:6) for (j in (i + 1):7) {
    if (d[i, j] > cutoff) next
    both <- !is.na(zm[, i]) & !is.na(zm[, j])
    total <- total + maxStableLogLik(zm[both, c(i, j)], coords[c(i, j), ],
                                     "brownResnick", par)
}
expect_equal(maxStableLogLik(zm, coords, "brownResnick", par, cutoff = cutoff),
             total, tolerance = 1e-12)
expect_equal(sum(maxStableLogLik(zm, coords, "brownResnick", par,
                                 cutoff = cutoff, blocks = TRUE)),
             total, tolerance = 1e-12)

# Smith's model is the same in metres as in kilometres, including in 3-D
# where the library bounds the determinant in absolute terms.
coords3 <- cbind(runif(5), runif(5), runif(5))
z3 <- matrix(1 / rexp(30), 6, 5)
par3 <- c(cov11 = 0.02, cov12 = 0.005, cov13 = 0, cov22 = 0.03, cov23 = 0.002,
          cov33 = 0.01)
km <- maxStableLogLik(z3, coords3, "smith", par3)
expect_true(is.finite(km))
expect_equal(maxStableLogLik(z3, coords3 * 1000, "smith", par3 * 1e6), km,
             tolerance = 1e-12)

# Inadmissible parameters are -Inf, never a finite number or NaN.
infeasible <- list(
    list("brownResnick", c(range = -1, smooth = 1)),
    list("brownResnick", c(range = 1, smooth = 2.5)),
    list("smith", c(cov11 = 1, cov12 = 2, cov22 = 1)),
    list("schlather", c(nugget = 1.2, range = 1, smooth = 1)),
    list("schlather", c(nugget = 0, range = -1, smooth = 1)),
    list("geometric", c(sigma2 = 1e3, nugget = 0, range = 1, smooth = 1)),
    list("geometric", c(sigma2 = -1, nugget = 0, range = 1, smooth = 1)))
for (case in infeasible)
    expect_identical(maxStableLogLik(z, coords2, case[[1]], case[[2]]), -Inf,
                     info = paste(case[[1]], paste(case[[2]], collapse = " ")))

# With GEV margins the likelihood is one native call on the designs; it
# equals the two-step value: the maxima to unit Frechet through the margins
# (gevFrechet), the Frechet likelihood, plus both sites' log-Jacobians in
# every pair-block where both are present.
set.seed(31)
coordsJ <- cbind(runif(6), runif(6))
yJ <- 10 + 2 * log(matrix(1 / rexp(48), 8, 6))
yJ[2, 3] <- NA
design <- kestrelbanner:::gevDesign(coordsJ, loc = ~ x, temporal = list(scale = ~ t),
                                    temporalData = data.frame(t = (1:8) / 8),
                                    nBlocks = 8L)
theta <- c(10, 0.5, 2, 0.1, 0.3)
setup <- kestrelbanner:::maxStableSetup("brownResnick", "whittleMatern", 2L, 50)
pairs <- kestrelbanner:::likelihoodPairs(coordsJ, 0.7)
dep <- c(range = 0.4, smooth = 1.1)
oneCall <- kestrelbanner:::pairwiseLogLik(setup, yJ, pairs, dep, design, theta,
                                          perBlock = TRUE)
f <- .Call(kestrelbanner:::X_gevFrechet$address, yJ, design$site$loc,
           design$site$scale, design$site$shape, design$temporal$loc,
           design$temporal$scale, design$temporal$shape, theta)
jac <- f$logJac[, pairs$first] + f$logJac[, pairs$second]
twoStep <- maxStableLogLik(f$frech, coordsJ, "brownResnick", dep, cutoff = 0.7,
                           blocks = TRUE) + rowSums(jac, na.rm = TRUE)
expect_equal(oneCall, twoStep, tolerance = 1e-12)
# Outside the margins' region (a scale trend below 0 in the last block):
# -Inf in every block, not an error.
expect_identical(kestrelbanner:::pairwiseLogLik(setup, yJ, pairs, dep, design,
                                                c(10, 0.5, 0.2, 0.1, -1), TRUE),
                 rep(-Inf, 8))

# The pair object: the pairs within the cutoff in the order of dist, their
# distances and lags, built once; a cutoff that keeps none names the
# nearest distance, and twin sites are refused.
d <- as.matrix(dist(coordsJ))
within <- which(upper.tri(d) & d <= 0.7, arr.ind = TRUE)
within <- within[order(within[, 1], within[, 2]), , drop = FALSE]
expect_identical(pairs$first, unname(within[, 1]))
expect_identical(pairs$second, unname(within[, 2]))
expect_equal(pairs$distance, d[within], tolerance = 1e-15)
expect_null(pairs$lags)
lagged <- kestrelbanner:::likelihoodPairs(coordsJ, 0.7, lags = TRUE)
expect_equal(abs(lagged$lags), abs(coordsJ[lagged$second, ] - coordsJ[lagged$first, ]),
             tolerance = 1e-15)
expect_error(kestrelbanner:::likelihoodPairs(coordsJ, min(dist(coordsJ)) / 2),
             "keeps no pair: the nearest two sites are")
expect_error(kestrelbanner:::likelihoodPairs(coordsJ[c(1, 2, 1), ], Inf),
             "sites 1 and 3 are at the same place")
# What R hands back is checked: a broken object is an error, never a read
# out of bounds.
broken <- list(
    list(function(p) { p$second[1] <- 7L; p }, "must join sites 1 <= first < second <= 6"),
    list(function(p) { p$first[2] <- p$second[2]; p }, "must join sites"),
    list(function(p) { p$distance <- p$distance[-1]; p }, "'pairs\\$distance' must have"),
    list(function(p) { p$first <- as.double(p$first); p }, "must be integer vectors"),
    list(function(p) { p$nSites <- 7L; p }, "'pairs' is for 7 sites, 'data' has 6"))
for (case in broken)
    expect_error(kestrelbanner:::pairwiseLogLik(setup, yJ, case[[1]](pairs), dep,
                                                design, theta),
                 case[[2]])

# NaN maxima are missing values, as in gevFit, and a site without a maximum
# is refused by both with the same message.
zNaN <- z
zNaN[1, 1] <- NaN
zNA <- z
zNA[1, 1] <- NA
expect_identical(maxStableLogLik(zNaN, coords2, "brownResnick", c(range = 1, smooth = 1)),
                 maxStableLogLik(zNA, coords2, "brownResnick", c(range = 1, smooth = 1)))
zEmpty <- z
zEmpty[, 2] <- NA
expect_error(maxStableLogLik(zEmpty, coords2, "brownResnick", c(range = 1, smooth = 1)),
             "site 2 has no maximum")
