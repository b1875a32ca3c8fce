# The library beside what an R user would write instead, in one R process and
# on the same inputs:
#   distance          stats::dist
#   the five models   a vectorised R expression (besselK, besselJ, gamma, ^)
#   skriging          fields::rdist, the model expression and %*%
#   gev2unif          evd::pgev and evd::dgev(log = TRUE), site by site
#   gev2frech         -1 / log(evd::pgev), and evd::dgev minus the unit
#                     Frechet log-density evd::dfrechet for the log-Jacobian
#   gev               evd::qgev, once per distinct shape (its shape must be a
#                     single number): 100 shapes over 1e6 triples, and 1e5
#                     triples with a shape each
# The library is reached through the test shim (kestrelbanner_testshim.so):
# its .Call entry points allocate the outputs and call the routine, as R's
# own functions allocate theirs. skriging is called through .C, the way R
# code calls it, copies of its arguments included.
#
# Each pair is timed alternately, library then R, after a garbage
# collection, repeating a call enough times for a tenth of a second; the
# table gives the median time per call and R's time over the library's.
#
#   Rscript bench/compare.R BUILD_DIR OUT.csv [SECTIONS] [REPEATS]
# SECTIONS is a comma-separated subset of distance,models,skriging,gev
# (default: all), or skrigingTargets for the Whittle-Matern kriging cases
# alone. The BLAS is whatever libblas.so.3 R has loaded; the
# Makefile picks it with R_LD_LIBRARY_PATH.
suppressPackageStartupMessages({
  library(fields)
  library(evd)
})

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: compare.R BUILD_DIR OUT.csv [SECTIONS] [REPEATS]")
build <- args[1]
out <- args[2]
sections <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else
  c("distance", "models", "skriging", "gev")
repeats <- if (length(args) >= 4) as.integer(args[4]) else 5L

dyn.load(file.path(build, "kestrelbanner.so"))
dyn.load(file.path(build, "kestrelbanner_testshim.so"))
shim <- "kestrelbanner_testshim"
blas <- extSoftVersion()[["BLAS"]]

# ---- timing ---------------------------------------------------------------

elapsed <- function(f, inner) {
  gc(FALSE)
  start <- proc.time()[["elapsed"]]
  for (i in seq_len(inner)) f()
  proc.time()[["elapsed"]] - start
}

# Median seconds per call of lib and of r, timed alternately, and how far
# their results lie apart (the largest relative difference, see relDiff).
# A first, untimed call of each sets how many calls make a tenth of a second.
compare <- function(lib, r, reps = repeats) {
  a <- b <- NULL
  first <- max(elapsed(function() a <<- lib(), 1), elapsed(function() b <<- r(), 1), 1e-4)
  agree <- if (is.list(a)) max(mapply(relDiff, a, b)) else relDiff(a, b)
  a <- b <- NULL
  inner <- max(1L, as.integer(ceiling(0.1 / first)))
  times <- replicate(reps, c(elapsed(lib, inner), elapsed(r, inner)) / inner)
  list(lib = median(times[1, ]), r = median(times[2, ]), agree = agree)
}

rows <- list()
record <- function(section, case, size, t, alternative) {
  agree <- t$agree
  rows[[length(rows) + 1]] <<- data.frame(
    section = section, case = case, size = size, library_ms = 1e3 * t[["lib"]],
    r_ms = 1e3 * t[["r"]], r_over_library = t[["r"]] / t[["lib"]],
    max_rel_diff = agree, alternative = alternative, blas = blas,
    stringsAsFactors = FALSE)
  cat(sprintf("%-9s %-14s %-18s library %10.2f ms   R %10.2f ms   R/library %6.2f\n",
              section, case, size, 1e3 * t[["lib"]], 1e3 * t[["r"]], t[["r"]] / t[["lib"]]))
}

# Largest difference relative to the larger magnitude, over finite values.
relDiff <- function(a, b) {
  a <- as.vector(a)
  b <- as.vector(b)
  ok <- is.finite(a) & is.finite(b)
  stopifnot(identical(is.finite(a), is.finite(b)))
  max(abs(a[ok] - b[ok]) / pmax(abs(a[ok]), abs(b[ok]), .Machine$double.xmin))
}

set.seed(20240607)

# ---- distance ---------------------------------------------------------------

if ("distance" %in% sections) {
  for (n in c(500L, 1000L, 2000L, 4000L)) {
    coords <- matrix(runif(2 * n), n)
    lib <- function() .Call("kb_call_distance", coords, 2L, PACKAGE = shim)
    r <- function() stats::dist(coords)
    record("distance", "distance", sprintf("nSites %d", n), compare(lib, r), "stats::dist")
  }
}

# ---- models -----------------------------------------------------------------

# The models as an R user writes them, x the scaled distance, and the sill
# at distance zero.
sill <- 1
range <- 1.3
modelCases <- list(
  whittleMatern = list(code = 1L, smooth = 1.7, smooth2 = 0, r = function(d, s, s2) {
    x <- d / range
    v <- sill * 2^(1 - s) / gamma(s) * x^s * besselK(x, s)
    v[d == 0] <- sill
    v
  }),
  cauchy = list(code = 2L, smooth = 1.5, smooth2 = 0, r = function(d, s, s2) {
    sill * (1 + (d / range)^2)^(-s)
  }),
  powerExp = list(code = 3L, smooth = 1.2, smooth2 = 0, r = function(d, s, s2) {
    sill * exp(-(d / range)^s)
  }),
  bessel = list(code = 4L, smooth = 1.7, smooth2 = 0, r = function(d, s, s2) {
    x <- d / range
    v <- sill * 2^s * gamma(s + 1) * x^(-s) * besselJ(x, s)
    v[d == 0] <- sill
    v
  }),
  caugen = list(code = 5L, smooth = 1.5, smooth2 = 1.1, r = function(d, s, s2) {
    sill * (1 + (d / range)^s2)^(-s / s2)
  })
)

libModel <- function(m, d) {
  .Call("kb_call_model", m$code, d, c(0, sill, range, m$smooth, m$smooth2), 2L,
        PACKAGE = shim)
}

if ("models" %in% sections) {
  d <- runif(1e6, 0.01, 5)
  for (name in names(modelCases)) {
    m <- modelCases[[name]]
    lib <- function() libModel(m, d)
    r <- function() m$r(d, m$smooth, m$smooth2)
    record("models", name, "1e6 distances", compare(lib, r), "vectorised R expression")
  }
}

# ---- skriging ---------------------------------------------------------------

# "skriging" runs the three cases, "skrigingTargets" the two Whittle-Matern
# ones that the targets name.
if (any(c("skriging", "skrigingTargets") %in% sections)) {
  skrigingCases <- list(
    list(model = "whittleMatern", m = 1000L, n = 10000L),
    list(model = "whittleMatern", m = 2000L, n = 2000L))
  if ("skriging" %in% sections)
    skrigingCases <- c(skrigingCases, list(list(model = "powerExp", m = 1000L, n = 10000L)))
  for (k in skrigingCases) {
    mc <- modelCases[[k$model]]
    sites <- matrix(runif(2 * k$m, 0, 3.5), k$m)
    targets <- matrix(runif(2 * k$n, 0, 3.5), k$n)
    # A symmetric matrix stands in for the inverse covariance: the products'
    # cost does not depend on its values.
    invCov <- matrix(runif(k$m * k$m, -0.01, 0.01), k$m)
    invCov <- (invCov + t(invCov)) / 2
    diag(invCov) <- 1
    lib <- function() {
      .C("skriging", k$m, k$n, mc$code, 2L, invCov, sites, targets, double(1),
         sill, range, mc$smooth, mc$smooth2, weights = double(k$m * k$n),
         PACKAGE = "kestrelbanner")$weights
    }
    r <- function() invCov %*% mc$r(fields::rdist(sites, targets), mc$smooth, mc$smooth2)
    record("skriging", k$model, sprintf("%d x %d", k$m, k$n), compare(lib, r, min(repeats, 3L)),
           "fields::rdist, expression, %*%")
  }
}

# ---- GEV margins ------------------------------------------------------------

if ("gev" %in% sections) {
  nSites <- 100L
  nObs <- 10000L
  locs <- 10 + runif(nSites)
  scales <- 1 + runif(nSites)
  shapes <- 0.1 + 0.2 * runif(nSites)
  # Observations inside each site's support, observation j of site i at
  # i * nObs + j.
  data <- unlist(lapply(seq_len(nSites), function(i) {
    evd::qgev(runif(nObs, 0.01, 0.99), locs[i], scales[i], shapes[i])
  }))
  site <- rep(seq_len(nSites), each = nObs)
  rows_of <- split(seq_along(data), site)

  libUnif <- function() .Call("kb_call_gev2unif", data, nObs, locs, scales, shapes,
                              PACKAGE = shim)
  rUnif <- function() {
    unif <- logDens <- numeric(length(data))
    for (i in seq_len(nSites)) {
      idx <- rows_of[[i]]
      unif[idx] <- evd::pgev(data[idx], locs[i], scales[i], shapes[i])
      logDens[idx] <- evd::dgev(data[idx], locs[i], scales[i], shapes[i], log = TRUE)
    }
    list(unif, logDens)
  }
  record("gev", "gev2unif", "100 x 1e4", compare(libUnif, rUnif), "evd::pgev, evd::dgev")

  libFrech <- function() .Call("kb_call_gev2frech", data, nObs, locs, scales, shapes,
                               PACKAGE = shim)
  rFrech <- function() {
    frech <- logJac <- numeric(length(data))
    for (i in seq_len(nSites)) {
      idx <- rows_of[[i]]
      frech[idx] <- -1 / log(evd::pgev(data[idx], locs[i], scales[i], shapes[i]))
      logJac[idx] <- evd::dgev(data[idx], locs[i], scales[i], shapes[i], log = TRUE) -
        evd::dfrechet(frech[idx], 0, 1, 1, log = TRUE)
    }
    list(logJac, frech)
  }
  record("gev", "gev2frech", "100 x 1e4", compare(libFrech, rFrech),
         "-1/log(evd::pgev), evd::dgev - evd::dfrechet")

  # Quantiles of 1e6 triples that share the sites' 100 shapes.
  prob <- 0.37
  qShapes <- shapes[site]
  qLocs <- 10 + runif(length(site))
  qScales <- 1 + runif(length(site))
  libQuantile <- function() .Call("kb_call_gev", prob, qLocs, qScales, qShapes, PACKAGE = shim)
  rQuantile <- function() {
    q <- numeric(length(site))
    for (i in seq_len(nSites)) {
      idx <- rows_of[[i]]
      q[idx] <- evd::qgev(prob, qLocs[idx], qScales[idx], shapes[i])
    }
    q
  }
  record("gev", "gev", "1e6 triples", compare(libQuantile, rQuantile), "evd::qgev per shape")

  # Every triple with a shape of its own: evd::qgev once per triple.
  n <- 1e5L
  oneLocs <- qLocs[seq_len(n)]
  oneScales <- qScales[seq_len(n)]
  oneShapes <- 0.1 + 0.2 * runif(n)
  libEach <- function() .Call("kb_call_gev", prob, oneLocs, oneScales, oneShapes,
                              PACKAGE = shim)
  rEach <- function() mapply(function(l, s, x) evd::qgev(prob, l, s, x), oneLocs, oneScales,
                             oneShapes)
  record("gev", "gev", "1e5 shapes", compare(libEach, rEach, min(repeats, 3L)),
         "evd::qgev per triple")
}

result <- do.call(rbind, rows)
write.csv(result, out, row.names = FALSE)
