# The checks around a max-stable fit: the unit Frechet check of its input,
# simulate's random-number state, extremal coefficients of a model given by
# its parameters, the degrees warning said once, and the plots' labels.
library(kestrelbanner)
kb <- asNamespace("kestrelbanner")

set.seed(7)
coords <- cbind(runif(12, 0, 300), runif(12, 0, 400))
brPar <- c(range = 100, smooth = 1)

countWarnings <- function(expr, class = "warning") {
    n <- 0L
    withCallingHandlers(expr, warning = function(w) {
        if (inherits(w, class)) n <<- n + 1L
        invokeRestart("muffleWarning")
    })
    n
}

# ---- The unit Frechet check -------------------------------------------------

# Raw maxima (GEV, location 20) fire it; unit Frechet draws and frechet() of
# a GEV fit to the raw maxima do not, over several seeds and at a small
# number of blocks (where its tolerance is widest) and a large one.
for (seed in 1:4) for (nBlocks in c(15L, 200L)) {
    set.seed(seed)
    z <- rmaxstable(nBlocks, coords, "brownResnick", brPar)
    raw <- 20 + 3 * (z^0.1 - 1) / 0.1
    what <- paste("seed", seed, "blocks", nBlocks)
    expect_warning(kb$checkFrechetMargins(raw), class = "kestrelbannerMarginsWarning",
                   pattern = "do not look unit Frechet.*frechet\\(\\)", info = what)
    expect_silent(kb$checkFrechetMargins(z))
    expect_silent(kb$checkFrechetMargins(frechet(gevFit(raw, coords))))
}
# The pooled test is the median over sites of log(site median x log 2)
# against 4 x 1.44 / sqrt(n): just inside and just outside, by scaling
# data whose every site median is exactly 1 / log 2.
exact <- matrix(c(0.5, 1, 2, 1, 1) / log(2), 25, 3)   # median 1 / log 2 at each site
limit <- 4 * (1 / log(2)) / sqrt(25)
expect_silent(kb$checkFrechetMargins(exact * exp(0.99 * limit)))
expect_silent(kb$checkFrechetMargins(exact * exp(-0.99 * limit)))
expect_warning(kb$checkFrechetMargins(exact * exp(1.01 * limit)),
               class = "kestrelbannerMarginsWarning")
expect_warning(kb$checkFrechetMargins(exact * exp(-1.01 * limit)),
               class = "kestrelbannerMarginsWarning")
# A value <= 0 is no unit Frechet value: an error, pointing to frechet();
# missing values are skipped.
expect_error(kb$checkFrechetMargins(replace(exact, 4, 0)),
             "must be positive on unit Frechet margins.*frechet\\(\\)")
expect_silent(kb$checkFrechetMargins(replace(exact, c(2, 30), NA)))

# ---- simulate --------------------------------------------------------------

set.seed(3)
z <- rmaxstable(40, coords, "brownResnick", brPar)
fit <- maxStableFit(z, coords, "brownResnick")
years <- data.frame(t = seq_len(40))
joint <- maxStableFit(20 + 3 * log(z) + 0.05 * years$t, coords, "brownResnick",
                      margins = "gev", temporal = list(loc = ~ t),
                      temporalData = years)
for (object in list(fit, joint)) {
    newYears <- if (identical(object, joint)) data.frame(t = 41:42)
    # A seed leaves the caller's stream where it was, and draws the same.
    set.seed(10)
    before <- .Random.seed
    a <- simulate(object, 2, seed = 5, temporalNewdata = newYears)
    expect_identical(.Random.seed, before)
    b <- simulate(object, 2, seed = 5, temporalNewdata = newYears)
    expect_identical(a, b)
    expect_identical(attr(a, "seed"), structure(5, kind = as.list(RNGkind())))
    # Without a seed the attribute is the state the draw started from.
    set.seed(11)
    state <- .Random.seed
    c1 <- simulate(object, 2, temporalNewdata = newYears)
    expect_identical(attr(c1, "seed"), state)
    assign(".Random.seed", attr(c1, "seed"), envir = globalenv())
    expect_identical(simulate(object, 2, temporalNewdata = newYears), c1)
}
# Where the caller had no random-number state, a seed leaves none behind.
saved <- .Random.seed
rm(".Random.seed", envir = globalenv())
s1 <- simulate(fit, 1, seed = 2)
expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
assign(".Random.seed", saved, envir = globalenv())
expect_error(simulate(fit, 1, seed = NA), "'seed' must be a single finite number")

# ---- extremalCoef of a model and its parameters -------------------------

h <- c(0, 10, 50, 100, 300)
closedForms <- list(
    list("brownResnick", c(range = 100, smooth = 1), "whittleMatern",
         2 * pnorm(sqrt((h / 100)^1 / 2))),
    list("brownResnick", c(range = 60, smooth = 1.5), "whittleMatern",
         2 * pnorm(sqrt((h / 60)^1.5 / 2))),
    list("schlather", c(nugget = 0.1, range = 100, smooth = 1), "powerExp",
         1 + sqrt((1 - 0.9 * exp(-h / 100)) / 2)),
    list("schlather", c(nugget = 0, range = 50, smooth = 2), "cauchy",
         1 + sqrt((1 - (1 + (h / 50)^2)^-2) / 2)),
    list("geometric", c(sigma2 = 2, nugget = 0, range = 100, smooth = 1), "powerExp",
         2 * pnorm(sqrt(2 * 2 * (1 - exp(-h / 100))) / 2)))
for (case in closedForms) {
    expected <- case[[4]]
    expected[h == 0] <- 1
    expect_equal(extremalCoef(case[[1]], h, par = case[[2]], correlation = case[[3]]),
                 expected, info = paste(case[[1]], case[[3]]))
}
# Smith: 2 Phi(a / 2), a^2 = h' Sigma^-1 h, on lag vectors.
sigma <- matrix(c(400, 100, 100, 900), 2)
lags <- rbind(c(0, 0), c(10, 0), c(-20, 30), c(100, 50))
expect_equal(extremalCoef("smith", lags, par = c(cov11 = 400, cov12 = 100, cov22 = 900)),
             2 * pnorm(sqrt(rowSums((lags %*% solve(sigma)) * lags)) / 2))
# The same numbers as the fit's at its own estimates.
expect_identical(extremalCoef("brownResnick", h, par = coef(fit)), extremalCoef(fit, h))
# Its arguments, named in the message.
expect_error(extremalCoef("brownresnick", h, par = brPar), "one model name")
expect_error(extremalCoef(3, h), "a fit of maxStableFit\\(\\) or a model name")
expect_error(extremalCoef("brownResnick", h), "'par' must hold the parameters")
expect_error(extremalCoef("brownResnick", h, par = c(range = 100)), "lacks 'smooth'")
expect_error(extremalCoef("brownResnick", h, par = c(range = -1, smooth = 1)),
             "range = -1.*not admissible for model 'brownResnick'")
expect_error(extremalCoef("brownResnick", -1, par = brPar), "distances >= 0")
expect_error(extremalCoef(fit, h, par = brPar), "unused argument")

# ---- One degrees warning per call --------------------------------------------

lonlat <- data.frame(lon = coords[, 1] / 100, lat = coords[, 2] / 100)
degrees <- "kestrelbannerDegreesWarning"
expect_equal(countWarnings(inDegrees <- maxStableFit(z, lonlat, "brownResnick"),
                           degrees), 1L)
expect_equal(countWarnings(maxStableFit(20 + 3 * log(z), lonlat, "brownResnick",
                                        margins = "gev"), degrees), 1L)
expect_equal(countWarnings(gevFit(20 + 3 * log(z), lonlat), degrees), 1L)
pdf(NULL)
expect_equal(countWarnings(plot(inDegrees), degrees), 0L)
# The user's own call with the same columns still warns.
expect_equal(countWarnings(madogram(z, lonlat), degrees), 1L)

# ---- Plot labels -------------------------------------------------------------

expect_equal(kb$distanceLabel(fit$coords), "distance (coordinate units)")
expect_equal(kb$maxStableModelLabel(fit), "Brown-Resnick model")
expect_equal(kb$maxStableModelLabel(list(model = "geometric", correlation = "powerExp")),
             "geometric Gaussian model, powered exponential correlation")
expect_equal(unname(kb$modelLabels[c("whittleMatern", "schlather", "smith")]),
             c("Whittle-Matern", "Schlather", "Smith"))
expect_silent(plot(fit))
if (requireNamespace("sf", quietly = TRUE)) {
    # The unit of the CRS, from WKT2 (sf's) and WKT1 alike.
    utm <- sf::st_crs(26913)
    expect_equal(kb$crsUnit(list(wkt = utm$wkt)), "m")
    expect_equal(kb$crsUnit(list(wkt = utm$WktPretty)), "m")
    feet <- sf::st_crs(2230)   # California zone 6, US survey feet
    expect_equal(kb$crsUnit(list(wkt = feet$wkt)), "US survey ft")
    sites <- sf::st_as_sf(data.frame(x = coords[, 1] * 1000, y = coords[, 2] * 1000),
                          coords = c("x", "y"), crs = 26913)
    expect_equal(kb$distanceLabel(maxStableFit(z, sites, "brownResnick")$coords),
                 "distance (m)")
}
dev.off()
