# Max-stable benchmarks: the pairwise log-likelihood at 200 sites x 50
# blocks against its floor and against vectorised R of the same formulas, a
# whole Brown-Resnick fit with its sandwich, and exact simulation.
# Usage: Rscript bench/maxstable.R   (single-threaded; prints one line each)
suppressPackageStartupMessages(library(kestrelbanner))

best <- function(expr, times = 5L) {
    e <- substitute(expr)
    env <- parent.frame()
    min(vapply(seq_len(times), function(i)
        system.time(eval(e, env))[["elapsed"]], 1))
}
say <- function(...) cat(sprintf(...), "\n", sep = "")

set.seed(1)
nSites <- 200L
nObs <- 50L
coords <- cbind(runif(nSites), runif(nSites))
z <- matrix(1 / rexp(nSites * nObs), nObs, nSites)
nPairBlocks <- nSites * (nSites - 1) / 2 * nObs

# The floor: what the Husler-Reiss density cannot avoid per pair-block (two
# normal distribution calls, one exp and one log), timed on as many values.
x <- rnorm(nPairBlocks)
floorHr <- best({pnorm(x); pnorm(x); exp(x); log(abs(x))}, 3L)
floorSchlather <- best({sqrt(abs(x)); log(abs(x))}, 3L)

# Straightforward vectorised R of the same formulas, over all pairs at once.
pairIndex <- which(upper.tri(diag(nSites)), arr.ind = TRUE)
d <- as.matrix(dist(coords))[pairIndex]
plainHr <- function(a) {
    z1 <- z[, pairIndex[, 1L]]
    z2 <- z[, pairIndex[, 2L]]
    A <- matrix(a, nObs, length(a), byrow = TRUE)
    w <- A / 2 + log(z2 / z1) / A
    v <- A - w
    V <- pnorm(w) / z1 + pnorm(v) / z2
    s <- pnorm(w) * pnorm(v) / z2 + dnorm(w) / A
    sum(log(s) - V - 2 * log(z1) - log(z2))
}
plainSchlather <- function(rho) {
    z1 <- z[, pairIndex[, 1L]]
    z2 <- z[, pairIndex[, 2L]]
    R <- matrix(rho, nObs, length(rho), byrow = TRUE)
    c <- sqrt(z1^2 - 2 * R * z1 * z2 + z2^2)
    V <- (z1 + z2 + c) / (2 * z1 * z2)
    f1 <- 1 + (z2 - R * z1) / c
    f2 <- 1 + (z1 - R * z2) / c
    s <- f1 * f2 / (4 * z1^2 * z2^2) + (1 - R^2) / (2 * c^3)
    sum(log(s) - V)
}

models <- list(
    brownResnick = list(par = c(range = 0.3, smooth = 1.2),
                        plain = function() plainHr(sqrt(2 * (d / 0.3)^1.2))),
    smith = list(par = c(cov11 = 0.02, cov12 = 0.005, cov22 = 0.03)),
    geometric = list(par = c(sigma2 = 2, nugget = 0, range = 0.3, smooth = 1)),
    schlather = list(par = c(nugget = 0, range = 0.3, smooth = 1),
                     correlation = "powerExp",
                     plain = function() plainSchlather(exp(-d / 0.3))))
say("pairwise log-likelihood, %d sites x %d blocks (%.0f pair-blocks); floor %.3f s (Husler-Reiss), %.3f s (Schlather)",
    nSites, nObs, nPairBlocks, floorHr, floorSchlather)
for (name in names(models)) {
    m <- models[[name]]
    corr <- if (is.null(m$correlation)) "whittleMatern" else m$correlation
    t <- best(maxStableLogLik(z, coords, name, m$par, correlation = corr))
    floor <- if (name == "schlather") floorSchlather else floorHr
    line <- sprintf("  %-13s %.3f s  %.2fx floor", name, t, t / floor)
    if (!is.null(m$plain)) {
        tp <- best(m$plain(), 3L)
        line <- paste0(line, sprintf("  vectorised R %.3f s (%.1fx slower)", tp, tp / t))
    }
    cat(line, "\n")
}

# A whole Brown-Resnick fit at 50 sites x 50 blocks, sandwich included.
set.seed(2)
c50 <- cbind(runif(50), runif(50))
z50 <- rmaxstable(50, c50, "brownResnick", c(range = 0.3, smooth = 1.2))
say("Brown-Resnick fit, 50 sites x 50 blocks with its sandwich: %.2f s",
    best(maxStableFit(z50, c50, "brownResnick"), 3L))

# Exact simulation: 100 fields at 100 and 400 sites, 10 at 1600.
for (n in c(100L, 400L, 1600L)) {
    cs <- cbind(runif(n), runif(n))
    fields <- if (n == 1600L) 10L else 100L
    t <- best(rmaxstable(fields, cs, "brownResnick", c(range = 0.3, smooth = 1.2)), 1L)
    say("rmaxstable brownResnick, %d sites: %.2f s for %d fields (%.3f s a field)",
        n, t, fields, t / fields)
}
