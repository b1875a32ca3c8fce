# Every argument check of krigingWeights. .C passes whatever it is given, so a
# bad argument must be stopped in R with a message naming it.
valid <- list(invCov = diag(3), coords = cbind(c(0, 1, 2), c(0, 2, 5)),
              targetCoords = rbind(c(1, 1), c(3, 0)), model = "powerExp",
              sill = 1, range = 2, smooth = 1)

cases <- list(
    # Shapes and contents of the matrices.
    list(list(coords = cbind(c("0", "1", "2"), c("0", "2", "5"))), "'coords' must be numeric"),
    list(list(coords = cbind(c(0, NA, 2), 1:3)), "'coords' must hold finite values only"),
    list(list(coords = array(0, c(3, 2, 1))), "'coords' must be a matrix or a vector"),
    list(list(coords = matrix(0, 0, 2)), "'coords' must hold at least one site"),
    list(list(coords = matrix(0, 3, 0)), "'coords' must have at least one column"),
    list(list(targetCoords = c(1, 1)),
         "'targetCoords' has 1 column\\(s\\) but 'coords' has 2"),
    list(list(targetCoords = rbind(c(1, Inf))), "'targetCoords' must hold finite values only"),
    list(list(targetCoords = rbind(c(TRUE, FALSE))), "'targetCoords' must be numeric"),
    list(list(invCov = diag(2)), "'invCov' must be 3 x 3 \\(one row and column per site\\), not 2 x 2"),
    list(list(invCov = matrix(1, 3, 4)), "'invCov' must be 3 x 3 .*not 3 x 4"),
    list(list(invCov = rep(1, 9)), "'invCov' must be 3 x 3 .*not 9 x 1"),
    list(list(invCov = replace(diag(3), 2, NaN)), "'invCov' must hold finite values only"),
    # The model.
    list(list(model = "gauss"), "unknown model 'gauss'; the models are 'whittleMatern', 'cauchy', 'powerExp', 'bessel', 'caugen'"),
    list(list(model = "PowerExp"), "unknown model 'PowerExp'"),
    list(list(model = 0), "model code 0 is not one of 1 to 5"),
    list(list(model = 6), "model code 6 is not one of 1 to 5"),
    list(list(model = 2.5), "model code 2.5 is not one of 1 to 5"),
    list(list(model = c("cauchy", "powerExp")), "'model' must be one model name or one model code"),
    list(list(model = NA), "'model' must be one model name or one model code"),
    list(list(model = TRUE), "'model' must be one model name or one model code"),
    # Scalars.
    list(list(sill = c(1, 2)), "'sill' must be a single finite number"),
    list(list(sill = "1"), "'sill' must be a single finite number"),
    list(list(range = NA_real_), "'range' must be a single finite number"),
    list(list(range = numeric(0)), "'range' must be a single finite number"),
    list(list(smooth = Inf), "'smooth' must be a single finite number"),
    list(list(smooth2 = c(1, 1)), "'smooth2' must be a single finite number"),
    list(list(model = "caugen"), "model 'caugen' needs 'smooth2'"),
    list(list(model = "caugen", smooth2 = NaN), "'smooth2' must be a single finite number"))

for (case in cases) {
    args <- modifyList(valid, case[[1]])
    expect_error(do.call(krigingWeights, args), pattern = case[[2]],
                 info = case[[2]])
}
# The valid call itself passes, so each failure above is its change's.
expect_silent(do.call(krigingWeights, valid))

# The models' admissible parameters. Each bound is tried just inside and just
# outside; outside, krigingWeights names the bound, and the library called
# directly through .C agrees that nothing can be computed there (it writes NA
# weights), so the checks in R are neither stricter nor looser than the
# library's.
rawWeights <- function(code, coords, sill, range, smooth, smooth2) {
    coords <- as.matrix(coords)
    .C("skriging", 3L, 2L, as.integer(code), ncol(coords), as.double(diag(3)),
       as.double(coords), as.double(coords[1:2, , drop = FALSE]), 0,
       as.double(sill), as.double(range), as.double(smooth), as.double(smooth2),
       weights = double(6), PACKAGE = "kestrelbanner")$weights
}
sites1 <- cbind(c(0, 1, 3))
sites2 <- cbind(c(0, 1, 3), c(1, 0, 2))
sites3 <- cbind(c(0, 1, 3), c(1, 0, 2), c(2, 2, 0))
bounds <- list(
    # model, coords, sill, range, smooth, smooth2, admissible, message
    list("whittleMatern", sites2, 1, 1, 2^-52, 0, TRUE, ""),
    list("whittleMatern", sites2, 1, 1, 2^-53, 0, FALSE, "'smooth' must lie in \\[2\\^-52, 100\\]"),
    list("whittleMatern", sites2, 1, 1, 100, 0, TRUE, ""),
    list("whittleMatern", sites2, 1, 1, 100.5, 0, FALSE, "'smooth' must lie in \\[2\\^-52, 100\\]"),
    list("cauchy", sites2, 1, 1, 0, 0, TRUE, ""),
    list("cauchy", sites2, 1, 1, -1e-9, 0, FALSE, "'smooth' must lie in \\[0, 100\\]"),
    list("cauchy", sites2, 1, 1, 100, 0, TRUE, ""),
    list("cauchy", sites2, 1, 1, 101, 0, FALSE, "'smooth' must lie in \\[0, 100\\]"),
    list("powerExp", sites2, 1, 1, 0, 0, TRUE, ""),
    list("powerExp", sites2, 1, 1, -0.1, 0, FALSE, "'smooth' must lie in \\[0, 2\\]"),
    list("powerExp", sites2, 1, 1, 2, 0, TRUE, ""),
    list("powerExp", sites2, 1, 1, 2.01, 0, FALSE, "'smooth' must lie in \\[0, 2\\]"),
    list("bessel", sites1, 1, 1, -0.5, 0, TRUE, ""),
    list("bessel", sites1, 1, 1, -0.51, 0, FALSE, "at least \\(nDims - 2\\) / 2 = -0.5 in 1 dimension"),
    list("bessel", sites2, 1, 1, 0, 0, TRUE, ""),
    list("bessel", sites2, 1, 1, -0.01, 0, FALSE, "at least \\(nDims - 2\\) / 2 = 0 in 2 dimension"),
    list("bessel", sites3, 1, 1, 0.5, 0, TRUE, ""),
    list("bessel", sites3, 1, 1, 0.49, 0, FALSE, "at least \\(nDims - 2\\) / 2 = 0.5 in 3 dimension"),
    list("caugen", sites2, 1, 1, 0, 2, TRUE, ""),
    list("caugen", sites2, 1, 1, -0.1, 1, FALSE, "'smooth' must be non-negative"),
    list("caugen", sites2, 1, 1, 1, 2.1, FALSE, "'smooth2' must lie in \\(0, 2\\]"),
    list("caugen", sites2, 1, 1, 1, 0, FALSE, "'smooth2' must lie in \\(0, 2\\]"),
    list("caugen", sites2, 1, 1, 1, 1e-3, TRUE, ""),
    list("cauchy", sites2, 0, 1, 1, 0, FALSE, "for model 'cauchy', 'sill' must be positive"),
    list("bessel", sites2, -2, 1, 1, 0, FALSE, "for model 'bessel', 'sill' must be positive"),
    list("powerExp", sites2, 1, 0, 1, 0, FALSE, "for model 'powerExp', 'range' must be positive"),
    list("whittleMatern", sites2, 1, -1, 1, 0, FALSE, "for model 'whittleMatern', 'range' must be positive"))

for (b in bounds) {
    names(b) <- c("model", "coords", "sill", "range", "smooth", "smooth2",
                  "admissible", "message")
    label <- sprintf("%s in %d dimension(s), sill %g, range %g, smooth %g, smooth2 %g",
                     b$model, ncol(b$coords), b$sill, b$range, b$smooth, b$smooth2)
    code <- match(b$model, c("whittleMatern", "cauchy", "powerExp", "bessel", "caugen"))
    raw <- rawWeights(code, b$coords, b$sill, b$range, b$smooth, b$smooth2)
    call <- function() krigingWeights(diag(3), b$coords, b$coords[1:2, , drop = FALSE],
                                      b$model, b$sill, b$range, b$smooth, b$smooth2)
    if (b$admissible) {
        expect_true(all(is.finite(raw)), info = label)
        expect_equal(as.vector(call()), raw, info = label)
    } else {
        expect_true(all(is.na(raw)), info = label)
        expect_error(call(), pattern = b$message, info = label)
    }
}

# Objects that are no data at all are named as such, not left to R's own
# coercion messages.
for (bad in list(NULL, function(x) x, quote(x), new.env()))
    expect_error(krigingWeights(diag(3), bad, valid$targetCoords, "cauchy", 1, 1, 1),
                 pattern = "'coords' must be a numeric matrix or vector, not (NULL|an object of type)",
                 info = typeof(bad))

# An argument without a default left out is named, with the function that
# needs it, before anything reads it.
set.seed(4)
sites <- matrix(runif(20), ncol = 2)
z <- rnorm(10)
missingCases <- list(
    list(function() krigingPredict(z, sites, sites, "cauchy", 1, 1),
         "argument 'smooth' is missing, with no default: krigingPredict\\(\\) needs it"),
    list(function() krigingPredict(z, sites, model = "cauchy", sill = 1, range = 1, smooth = 1),
         "argument 'newdata' is missing, with no default: krigingPredict\\(\\)"),
    list(function() krigingWeights(diag(10), sites, sites, "cauchy", range = 1, smooth = 1),
         "argument 'sill' is missing, with no default: krigingWeights\\(\\)"),
    list(function() krigingCV(z, sites, "cauchy", 1, 1),
         "argument 'smooth' is missing, with no default: krigingCV"),
    list(function() krigingFit(z), "argument 'coords' is missing, with no default: krigingFit\\(\\)"))
for (case in missingCases)
    expect_error(case[[1]](), pattern = case[[2]], info = case[[2]])

# Column names that say longitude and latitude: a plain matrix or data frame
# has no CRS, so degrees are taken as Euclidean coordinates; a warning says
# so, naming the argument, for sites and locations alike. Other names pass
# in silence.
lonlat <- cbind(lon = 5 + sites[, 1], lat = 52 + sites[, 2])
degreeCases <- list(
    list(lonlat, "'coords' has column\\(s\\) 'lon', 'lat', which suggest longitude and latitude"),
    list(data.frame(Longitude = lonlat[, 1], Latitude = lonlat[, 2]),
         "'coords' has column\\(s\\) 'Longitude', 'Latitude'"),
    list(data.frame(long = lonlat[, 1], y = lonlat[, 2]), "'coords' has column\\(s\\) 'long',"))
for (case in degreeCases) {
    expect_warning(krigingPredict(z, case[[1]], lonlat[1:2, ], "cauchy", 1, 1, 1),
                   pattern = case[[2]], class = "kestrelbannerDegreesWarning",
                   info = case[[2]])
    expect_warning(krigingPredict(z, sites, case[[1]], "cauchy", 1, 1, 1),
                   pattern = "'newdata' has column", info = case[[2]])
}
expect_silent(krigingPredict(z, cbind(x = sites[, 1], latitudeBand = sites[, 2]),
                             sites, "cauchy", 1, 1, 1))
# A fit in degrees warns once, when it is fitted; its predictions at its own
# sites do not warn again, new locations in degrees do.
expect_warning(inDegrees <- krigingFit(z, lonlat, "cauchy", smooth = 1),
               class = "kestrelbannerDegreesWarning")
expect_silent(predict(inDegrees))
expect_silent(krigingCV(inDegrees))
expect_warning(predict(inDegrees, lonlat[1:3, ]), pattern = "'newdata' has column\\(s\\) 'lon', 'lat'")
