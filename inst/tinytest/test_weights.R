# krigingWeights against the same product computed in plain R.
source("helpers.R", local = TRUE)
set.seed(20240601)

# Sizes differ between sites, locations and dimensions, so that a wrong
# layout of any coordinate matrix changes the result. One location sits on a
# site, for the zero-distance value.
cases <- list(
    list(model = "powerExp", nDims = 2, sill = 1.5, range = 0.7, smooth = 1.3),
    list(model = "powerExp", nDims = 1, sill = 2, range = 3, smooth = 2),
    list(model = "cauchy", nDims = 3, sill = 0.8, range = 1.1, smooth = 0.6),
    list(model = "whittleMatern", nDims = 2, sill = 1, range = 0.4, smooth = 0.5),
    list(model = "whittleMatern", nDims = 3, sill = 2.5, range = 1.7, smooth = 2.3),
    list(model = "bessel", nDims = 2, sill = 1.2, range = 0.3, smooth = 1),
    list(model = "bessel", nDims = 3, sill = 1, range = 0.5, smooth = 0.5),
    list(model = "caugen", nDims = 2, sill = 0.9, range = 0.6, smooth = 1.4,
         smooth2 = 1.2))

for (case in cases) {
    nSites <- 7
    nTargets <- 4
    sites <- matrix(runif(nSites * case$nDims, 0, 2), nSites)
    targets <- rbind(matrix(runif((nTargets - 1) * case$nDims, 0, 2),
                            nTargets - 1), sites[3, ])
    invCov <- randomSpd(nSites)
    covariances <- refCovariance(crossDistance(sites, targets), case$model,
                                 case$sill, case$range, case$smooth,
                                 case$smooth2)
    expected <- invCov %*% covariances
    got <- krigingWeights(invCov, sites, targets, case$model, case$sill,
                          case$range, case$smooth, case$smooth2)
    label <- paste(case$model, "in", case$nDims, "dimension(s)")
    expect_equal(dim(got), c(nSites, nTargets), info = label)
    expect_equal(got, expected, tolerance = 1e-12, check.attributes = FALSE,
                 info = label)
}

# Model codes select the same models as the names.
sites <- cbind(c(0, 1, 3, 4), c(0, 2, 1, 5))
targets <- rbind(c(1, 1), c(2, 4), c(0, 5))
invCov <- randomSpd(4)
for (code in 1:5) {
    name <- c("whittleMatern", "cauchy", "powerExp", "bessel", "caugen")[code]
    expect_identical(krigingWeights(invCov, sites, targets, code, 1, 2, 0.8, 1.5),
                     krigingWeights(invCov, sites, targets, name, 1, 2, 0.8, 1.5),
                     info = name)
}

# Only the upper triangle of invCov is read: the lower one may hold anything.
upper <- invCov
upper[lower.tri(upper)] <- 1e6
expect_identical(krigingWeights(upper, sites, targets, "cauchy", 1, 2, 0.8),
                 krigingWeights(invCov, sites, targets, "cauchy", 1, 2, 0.8))

# smooth2 reaches the generalized Cauchy model only.
expect_identical(krigingWeights(invCov, sites, targets, "powerExp", 1, 2, 0.8, 1.9),
                 krigingWeights(invCov, sites, targets, "powerExp", 1, 2, 0.8))
expect_false(isTRUE(all.equal(
    krigingWeights(invCov, sites, targets, "caugen", 1, 2, 0.8, 1.9),
    krigingWeights(invCov, sites, targets, "caugen", 1, 2, 0.8, 0.5))))

# A plain vector is one dimension; data frames are taken as matrices; integer
# coordinates are coerced. Row names label the weights.
x <- c(a = 0, b = 1.5, c = 4)
t1 <- c(0.5, 3)
w1 <- krigingWeights(diag(3), x, t1, "powerExp", 1, 1, 1)
expect_equal(w1, exp(-abs(outer(x, t1, "-"))), tolerance = 1e-15,
             check.attributes = FALSE)
namedSites <- data.frame(x = c(0L, 1L, 3L, 4L), y = c(0L, 2L, 1L, 5L),
                         row.names = paste0("s", 1:4))
namedTargets <- targets
rownames(namedTargets) <- c("p", "q", "r")
wn <- krigingWeights(invCov, namedSites, namedTargets, "cauchy", 1, 2, 0.8)
expect_identical(dimnames(wn), list(paste0("s", 1:4), c("p", "q", "r")))
expect_equal(unname(wn), krigingWeights(invCov, sites, targets, "cauchy", 1, 2, 0.8))

# No locations: an nSites x 0 matrix.
expect_identical(dim(krigingWeights(invCov, sites, matrix(numeric(0), 0, 2),
                                    "cauchy", 1, 2, 0.8)), c(4L, 0L))
