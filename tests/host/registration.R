# The library as R itself loads it: registration, the one .C routine it
# offers, and the refusal of every other name.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]

check <- function(ok, what) {
  if (!isTRUE(ok)) stop("FAILED: ", what, call. = FALSE)
  cat("ok -", what, "\n")
}

dll <- dyn.load(lib)
check(identical(dll[["name"]], "kestrelbanner"), "loads under the name kestrelbanner")
check(identical(getLoadedDLLs()[["kestrelbanner"]][["dynamicLookup"]], FALSE),
      "dynamic symbol lookup is off")
routines <- getDLLRegisteredRoutines(dll)
check(identical(names(routines$.C), "skriging") && routines$.C$skriging$numParameters == 13L,
      "skriging is the only registered routine, with 13 arguments")

# Whittle-Matern covariance written directly in R.
matern <- function(d, sill, range, smooth) {
  x <- d / range
  ifelse(d == 0, sill, sill * 2^(1 - smooth) / gamma(smooth) * x^smooth * besselK(x, smooth))
}
crossDist <- function(a, b) {
  sqrt(outer(a[, 1], b[, 1], "-")^2 + outer(a[, 2], b[, 2], "-")^2)
}

set.seed(42)
nSites <- 30L; nTargets <- 12L
sites <- matrix(runif(2 * nSites), nSites, 2)
targets <- matrix(runif(2 * nTargets), nTargets, 2)
sill <- 1.3; range <- 0.4; smooth <- 1.2

siteDist <- as.matrix(dist(sites))
invCov <- solve(matern(siteDist, sill, range, smooth))
toTargets <- matern(crossDist(sites, targets), sill, range, smooth)
expected <- unname(invCov %*% toTargets)

callWeights <- function(invCov, nTargets, targets, model = 1L) {
  .C("skriging", nSites, as.integer(nTargets), as.integer(model), 2L,
     as.double(invCov), as.double(sites), as.double(targets), double(nSites),
     sill, range, smooth, 0, weights = double(nSites * nTargets),
     PACKAGE = "kestrelbanner")$weights
}
weights <- matrix(callWeights(invCov, nTargets, targets), nSites, nTargets)
check(isTRUE(all.equal(weights, expected, tolerance = 1e-10)),
      "skriging weights equal solve(C) %*% c in plain R")

atSites <- matrix(callWeights(invCov, nSites, sites), nSites, nSites)
check(max(abs(atSites - diag(nSites))) < 1e-8, "weights at the sites are the identity")

check(all(is.na(callWeights(invCov, nTargets, targets, model = 9L))),
      "an unknown model code gives NA weights")

refused <- function(expr) inherits(try(expr, silent = TRUE), "try-error")
for (name in c("distance", "gev", "whittleMatern", "R_init_kestrelbanner")) {
  check(refused(.C(name, 1, PACKAGE = "kestrelbanner")),
        sprintf(".C(\"%s\") is refused", name))
}
check(refused(.C("skriging", nSites, 1L, 1L, 2L, as.double(invCov), as.double(sites),
                 as.double(targets), double(nSites), sill, range, smooth,
                 PACKAGE = "kestrelbanner")),
      "skriging with 12 arguments is refused")

dyn.unload(lib)
check(is.null(getLoadedDLLs()[["kestrelbanner"]]), "unloads cleanly")
