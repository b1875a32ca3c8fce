# The sites' covariance matrix, built from the pairs' coordinate differences
# a chunk of pairs per library call, against the same matrix built pair by
# pair through krigingWeights with the 1 x 1 identity (site j as the site,
# site i as the location): the same doubles, to the bit, in the same places.
siteCovariance <- kestrelbanner:::siteCovariance
sitePairs <- kestrelbanner:::sitePairs
covarianceModel <- kestrelbanner:::covarianceModel
anisotropicCoordinates <- kestrelbanner:::anisotropicCoordinates

# Upper triangle pair by pair, lower triangle 0, the nugget on the diagonal.
pairByPair <- function(coords, m, nugget = 0, anisotropy = NULL) {
    n <- nrow(coords)
    cov <- matrix(0, n, n)
    for (j in seq_len(n)) for (i in seq_len(j))
        cov[i, j] <- krigingWeights(matrix(1), coords[j, , drop = FALSE],
                                    coords[i, , drop = FALSE], m$model,
                                    m$sill, m$range, m$smooth, m$smooth2,
                                    anisotropy = anisotropy)[1, 1]
    diag(cov) <- diag(cov) + nugget
    cov
}

set.seed(20241224)
# Sites placed at random, so that every pair has a distance of its own: a
# covariance written to the wrong pair, or to the lower triangle, shows.
scattered <- function(n, nDims, scale = 1, offset = 0)
    matrix(offset + scale * runif(n * nDims), n)
onLine <- matrix(c(0, -0, 2^-1074, -2^-1074, 2^-1060, -3 * 2^-1070), ncol = 1)
cases <- list(
    list(label = "one dimension", coords = scattered(9, 1),
         model = "whittleMatern", sill = 1.5, range = 0.3, smooth = 1.3),
    list(label = "two dimensions, nugget", coords = scattered(11, 2),
         model = "cauchy", sill = 2, range = 0.4, smooth = 0.7, nugget = 0.25),
    list(label = "three dimensions", coords = scattered(8, 3),
         model = "bessel", sill = 1, range = 0.5, smooth = 1),
    list(label = "far from the origin", coords = scattered(10, 2, 1e3, 1e7),
         model = "powerExp", sill = 1, range = 300, smooth = 1.5),
    list(label = "duplicated sites", model = "caugen", sill = 1.2, range = 0.6,
         smooth = 1.4, smooth2 = 0.8, nugget = 0.1,
         coords = scattered(7, 2)[c(1, 2, 3, 2, 4, 5, 1, 6, 7), ]),
    list(label = "anisotropic", coords = scattered(10, 2),
         model = "whittleMatern", sill = 1, range = 0.5, smooth = 2.5,
         anisotropy = c(0.6, 0.4)),
    # Differences of -0 and of subnormal size: their squares are 0 both ways.
    list(label = "signed zeros and subnormal differences",
         coords = cbind(onLine, rev(onLine)), model = "powerExp", sill = 1,
         range = 1, smooth = 1),
    # Normal differences whose squares are subnormal, rounded the same way
    # whatever the difference's sign; the range brings them to about 1.
    list(label = "subnormal squares", coords = scattered(8, 2, 2^-536),
         model = "powerExp", sill = 1, range = 2^-538, smooth = 0.4),
    # Differences of +-1e308 overflow to +-Inf, as the library's own would.
    list(label = "differences that overflow",
         coords = cbind(c(1e308, -1e308, 1e300, 0), c(0, 1, 2, -1e308)),
         model = "powerExp", sill = 1, range = 1, smooth = 1))

for (case in cases) {
    nugget <- if (is.null(case$nugget)) 0 else case$nugget
    model <- covarianceModel(case$model, ncol(case$coords), case$sill,
                             case$range, case$smooth, case$smooth2)
    sites <- if (is.null(case$anisotropy)) case$coords else
        anisotropicCoordinates(case$coords, case$anisotropy)
    expected <- pairByPair(case$coords, case, nugget, case$anisotropy)
    expect_identical(siteCovariance(model, sites, nugget), expected,
                     info = case$label)
    expect_identical(siteCovariance(model, sitePairs(sites), nugget), expected,
                     info = paste(case$label, "(prepared pairs)"))
}

# Enough sites for several library calls: the chunks must join without a
# gap or an overlap. Here each column comes from the one-site call of
# krigingWeights with site j and the sites 1..j, the library's own pairs.
sites <- scattered(230, 2)
stopifnot(length(sitePairs(sites)$chunks) > 1L)
model <- covarianceModel("whittleMatern", 2, 1, 0.2, 1.3, NULL)
expected <- matrix(0, nrow(sites), nrow(sites))
for (j in seq_len(nrow(sites)))
    expected[seq_len(j), j] <- krigingWeights(
        matrix(1), sites[j, , drop = FALSE], sites[seq_len(j), , drop = FALSE],
        "whittleMatern", 1, 0.2, 1.3)[1, ]
diag(expected) <- diag(expected) + 0.5
expect_identical(siteCovariance(model, sites, 0.5), expected)

# Row names of the coordinates do not reach the matrix; no sites, no matrix.
named <- sites[1:5, ]
rownames(named) <- letters[1:5]
expect_identical(siteCovariance(model, named), siteCovariance(model, sites[1:5, ]))
expect_identical(siteCovariance(model, sites[0, , drop = FALSE]), matrix(0, 0, 0))

# A non-finite covariance stops with the class the likelihood's search takes
# as a point it cannot go to.
tooSmooth <- covarianceModel("whittleMatern", 2, 1, 10, 100, NULL)
expect_error(siteCovariance(tooSmooth, scattered(6, 2)),
             class = "kestrelbannerNonFinite")
