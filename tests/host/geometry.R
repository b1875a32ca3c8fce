# Pair distances and differences from `distance`, as R itself computes them:
# dist() for the distances (its lower triangle by columns is the library's
# pair order) and the coordinate differences of every pair. `distance` is
# exported but not registered, so it is reached through the test shim.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: geometry.R <kestrelbanner.so> <kestrelbanner_testshim.so>")
dyn.load(args[[1L]])
dyn.load(args[[2L]])

check <- function(ok, what) {
  if (!isTRUE(ok)) stop("geometry: ", what, call. = FALSE)
}

kbDistance <- function(coords, vecMode, out) {
  # coords is an nSites x nDims matrix; out is what the routine may write over.
  .C("kb_distance", as.double(coords), as.integer(ncol(coords)), as.integer(nrow(coords)),
     as.integer(vecMode), out = as.double(out), PACKAGE = "kestrelbanner_testshim")$out
}

pairDifferences <- function(coords) {
  n <- nrow(coords)
  lower <- unlist(lapply(seq_len(n - 1L), function(i) rep(i, n - i)))
  higher <- unlist(lapply(seq_len(n - 1L), function(i) seq.int(i + 1L, n)))
  as.vector(coords[higher, , drop = FALSE] - coords[lower, , drop = FALSE])
}

set.seed(20251222)
for (shape in list(c(2L, 1L), c(3L, 2L), c(50L, 2L), c(41L, 3L), c(200L, 5L))) {
  n <- shape[[1L]]
  d <- shape[[2L]]
  coords <- matrix(runif(n * d, -100, 100), n, d)
  nPairs <- n * (n - 1L) / 2L
  label <- sprintf("%d sites in %d dimensions", n, d)

  got <- kbDistance(coords, 0L, rep(-1, nPairs))
  expected <- as.vector(dist(coords))
  # dist() sums the same squares in the same order and agrees bit for bit
  # here; the bound allows for an R built to fuse its multiply-adds.
  check(length(got) == nPairs && all(abs(got - expected) <= 4 * .Machine$double.eps * expected),
        paste("distances differ from dist() for", label))

  differences <- pairDifferences(coords)
  for (mode in c(1L, 7L, -1L)) {
    got <- kbDistance(coords, mode, rep(-1, nPairs * d))
    check(identical(got, differences),
          paste("differences differ from R's for", label, "and vecMode", mode))
  }
}

# One site: no pairs, nothing written, whatever vecMode holds.
for (mode in c(0L, 1L)) {
  got <- kbDistance(matrix(c(1, 2), 1L, 2L), mode, c(-7, -7))
  check(identical(got, c(-7, -7)), paste("one site wrote output with vecMode", mode))
}

# The worked pair: (0, 0) and (3, 4).
check(identical(kbDistance(matrix(c(0, 3, 0, 4), 2L), 0L, 0), 5),
      "the 3-4-5 pair is not at distance 5")
check(identical(kbDistance(matrix(c(0, 3, 0, 4), 2L), 1L, c(0, 0)), c(3, 4)),
      "the 3-4-5 pair does not have differences (3, 4)")

cat("geometry: distance agrees with R\n")
