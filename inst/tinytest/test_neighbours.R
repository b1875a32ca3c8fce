# The extremes layer's neighbour searches against stats::dist: the pairs
# within a cutoff and the nearest-neighbour pairs in pair order with dist's
# distances to the bit, each site's k nearest and its k nearest among earlier
# sites with ties to the smaller index; and the refusals of bad arguments.
sitePairs <- function(...) .Call(kestrelbanner:::X_neighbourPairs$address, ...)
nearest <- function(...) .Call(kestrelbanner:::X_nearestNeighbours$address, ...)
earlier <- function(...) .Call(kestrelbanner:::X_earlierNeighbours$address, ...)

# Every pair (i < j) in pair order: (1, 2), (1, 3), ..., (2, 3), ...
allPairs <- function(n) {
    first <- rep(seq_len(n - 1L), (n - 1L):1)
    cbind(first, unlist(lapply(seq_len(n - 1L), function(i) (i + 1L):n)), deparse.level = 0)
}

pairsOf <- function(x, keep) {
    p <- allPairs(nrow(x))[keep, , drop = FALSE]
    list(first = p[, 1], second = p[, 2],
         distance = as.matrix(dist(x))[p],
         lags = x[p[, 2], , drop = FALSE] - x[p[, 1], , drop = FALSE])
}

# Neighbours by scanning, ranked by distance and then by index; NA where a
# site has fewer than k candidates.
scanNeighbours <- function(D, k, candidates) {
    vapply(seq_len(nrow(D)), function(i) {
        j <- candidates(i)
        j <- j[order(D[i, j], j)][seq_len(k)]
        as.integer(j)
    }, integer(k))
}

set.seed(24)
n <- 120
grid <- as.matrix(expand.grid(0.1 * 0:4, 0.1 * 0:4, 0.1 * 0:4))[sample(125, n), ]
layouts <- list(
    uniform = matrix(runif(2 * n), n, 2),
    gridded = unname(grid),
    duplicated = matrix(round(runif(n), 2), n, 1))

for (name in names(layouts)) {
    x <- layouts[[name]]
    D <- as.matrix(dist(x))
    d <- D[allPairs(n)]
    for (cutoff in c(Inf, min(d[d > 0]) / 2, d[17], quantile(d, 0.1, names = FALSE))) {
        info <- sprintf("%s sites, cutoff %g", name, cutoff)
        got <- sitePairs(x, cutoff, NULL, TRUE)
        expect_identical(got, pairsOf(x, d <= cutoff), info = info)
        expect_null(sitePairs(x, cutoff, NULL, FALSE)$lags, info = info)
    }

    diag(D) <- Inf
    k <- 4L
    near <- nearest(x, k)
    expect_identical(near, scanNeighbours(D, k, function(i) seq_len(n)[-i]), info = name)

    order <- sample(n)
    rank <- match(seq_len(n), order)
    expect_identical(earlier(x, order, k),
                     scanNeighbours(D, k, function(i) which(rank < rank[i])), info = name)

    related <- matrix(FALSE, n, n)
    related[cbind(rep(seq_len(n), each = k), as.vector(near))] <- TRUE
    related <- related | t(related)
    expect_identical(sitePairs(x, NULL, k, TRUE), pairsOf(x, related[allPairs(n)]), info = name)
}

# More sites than 46340, whose pairs would overflow a 32-bit count: sites at
# the whole numbers 1 .. 50000 in shuffled order, each paired with the
# sites at distance 1.
m <- 50000L
at <- sample(m)
site <- order(at)  # site[v]: the site at v
ends <- cbind(site[-m], site[-1])
ends <- cbind(pmin(ends[, 1], ends[, 2]), pmax(ends[, 1], ends[, 2]))
ends <- ends[order(ends[, 1], ends[, 2]), ]
line <- sitePairs(matrix(as.double(at)), 1, NULL, FALSE)
expect_identical(line$first, ends[, 1])
expect_identical(line$second, ends[, 2])
expect_identical(line$distance, rep(1, m - 1L))

# Bad arguments are refused with a message that names them.
x <- layouts$uniform[1:5, ]
expect_error(sitePairs(x[, 1], 1, NULL, FALSE), "'coords' must be a double matrix")
expect_error(sitePairs(cbind(x, x), 1, NULL, FALSE), "'coords' must have 1, 2 or 3 columns")
expect_error(sitePairs(replace(x, 7, NA), 1, NULL, FALSE), "'coords' must be finite: row 2, column 2 is NA")
expect_error(nearest(replace(x, 3, Inf), 1L), "'coords' must be finite: row 3, column 1 is Inf")
expect_error(sitePairs(x, 0, NULL, FALSE), "'cutoff' must be positive")
expect_error(sitePairs(x, NaN, NULL, FALSE), "'cutoff' must be positive")
expect_error(sitePairs(x, 1, 2L, FALSE), "give one of 'cutoff' and 'neighbours'")
expect_error(sitePairs(x, NULL, 5L, FALSE), "'neighbours' must be less than the number of sites, 5")
expect_error(sitePairs(x, NULL, 1.5, FALSE), "'neighbours' must be a positive whole number")
expect_error(sitePairs(x, 1, NULL, NA), "'wantLags' must be TRUE or FALSE")
expect_error(nearest(x, 0L), "'k' must be a positive whole number")
expect_error(earlier(x, c(1L, 2L, 3L, 4L, 4L), 2L), "'order' must be a permutation of 1, ..., 5")
expect_error(earlier(x, as.double(1:5), 2L), "'order' must be an integer vector of 5 elements")

# The likelihood's pair object is built on the same search: the same pairs
# by cutoff or by neighbours, beyond 46340 sites too, and twin sites refused
# whichever way the pairs are chosen.
likelihoodPairs <- function(...) .Call(kestrelbanner:::X_sitePairs$address, ...)
x <- matrix(runif(60), 30)
for (by in list(list(cutoff = 0.3, k = NULL), list(cutoff = NULL, k = 4L))) {
    raw <- sitePairs(x, by$cutoff, by$k, TRUE)
    got <- likelihoodPairs(x, by$cutoff, by$k, TRUE)
    expect_identical(got[c("first", "second", "distance", "lags")], raw)
    expect_identical(c(got$nSites, got$nDims), c(30L, 2L))
}
onLine <- likelihoodPairs(matrix(as.double(at)), 1, NULL, FALSE)
expect_identical(onLine[c("first", "second", "distance")], line[c("first", "second", "distance")])
twins <- rbind(x, x[7, ])
expect_error(likelihoodPairs(twins, 0.1, NULL, FALSE), "sites 7 and 31 are at the same place")
expect_error(likelihoodPairs(twins, NULL, 2L, FALSE), "sites 7 and 31 are at the same place")
expect_error(likelihoodPairs(x, 1e-9, NULL, FALSE), "keeps no pair: the nearest two sites are")
