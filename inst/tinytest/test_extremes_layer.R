# The package's two native objects as R loads them: the library, and the
# extremes layer that calls it.
dlls <- getLoadedDLLs()
expect_true(all(c("kestrelbanner", "kbextremes") %in% names(dlls)))

# Each registers its own entries and nothing else is reachable by name.
library <- getDLLRegisteredRoutines("kestrelbanner")
layer <- getDLLRegisteredRoutines("kbextremes")
expect_identical(names(library$.C), "skriging")
expect_identical(length(library$.Call), 0L)
expect_identical(length(layer$.C), 0L)
expect_true(length(layer$.Call) >= 1L)
expect_false(any(names(layer$.Call) %in% names(library$.C)))
expect_false(unclass(dlls[["kbextremes"]])[["dynamicLookup"]])

# One copy of the library in the process: the layer found the installed
# library beside it rather than another one.
if (file.exists("/proc/self/maps")) {
    maps <- unique(sub(".* ", "", grep("kestrelbanner\\.so$", readLines("/proc/self/maps"),
                                       value = TRUE)))
    expect_identical(length(maps), 1L)
    expect_identical(normalizePath(maps), normalizePath(unclass(dlls[["kestrelbanner"]])[["path"]]))
}

# A call through the layer reaches the library's gev: quantiles against evd's.
quantiles <- kestrelbanner:::X_gevQuantiles
expect_identical(unclass(quantiles$dll)[["name"]], "kbextremes")
q <- .Call(quantiles$address, c(0.5, 0.99), c(10, 0), c(2, 1), c(0.2, 0))
expect_identical(dim(q), c(2L, 2L))
if (requireNamespace("evd", quietly = TRUE)) {
    expect_equal(q[, 2], c(evd::qgev(0.99, 10, 2, 0.2), evd::qgev(0.99, 0, 1, 0)),
                 tolerance = 1e-12)
}
# The library's own rule: a scale <= 0 gives NA, and the others go on.
expect_true(is.na(.Call(quantiles$address, 0.5, c(1, 1), c(-1, 1), c(0, 0))[1]))

# What R hands it is checked before the library sees it.
expect_error(.Call(quantiles$address, 0.5, 1L, 1, 0), "'loc' must be a double vector")
expect_error(.Call(quantiles$address, 0.5, c(1, 2), 1, 0), "'scale' must have 2 elements")

# Inadmissible parameters are values, never errors: gevParameters marks the
# sites the library refuses (scale <= 0 or shape <= -1) and gives NA for a
# shape it never formed; the other sites are formed as the library forms
# them. Site scales 1, 0, -1, 2 (a scale design 1 - x, x = 0, 1, 2, -1);
# the shape -1.5 at site 4 only.
x <- c(0, 1, 2, -1)
site <- list(loc = matrix(1, 4, 1), scale = cbind(1, x),
             shape = cbind(1, x == -1))
none <- matrix(0, 1, 0)
p <- .Call(kestrelbanner:::X_gevParameters$address, site$loc, site$scale,
           site$shape, none, none, none, c(5, 1, -1, 0.1, -1.6))
expect_identical(attr(p$site, "admissible"), c(TRUE, FALSE, FALSE, FALSE))
expect_identical(unname(p$site[, "scale"]), c(1, 0, -1, 2))
expect_identical(unname(p$site[, "shape"]), c(0.1, NA, NA, 0.1 - 1.6))
expect_identical(unname(p$site[, "loc"]), rep(5, 4))
# The region report names the first place outside, fault by fault.
y <- matrix(c(5, 6, 7, 8), 1, 4)
region <- function(theta, maxima = y)
    .Call(kestrelbanner:::X_gevRegion$address, maxima, site$loc, site$scale,
          site$shape, none, none, none, theta)
expect_identical(region(c(5, 1, -1, 0.1, -1.6))[c("fault", "site")],
                 list(fault = "a scale <= 0", site = 2L))
expect_identical(region(c(5, 1, 0, 0.1, -1.6))[c("fault", "site")],
                 list(fault = "a shape <= -1", site = 4L))
# loc 5, scale 1, shape -0.5: the upper end point is 7, where the density
# is 0, so site 3's maximum (7) is the first outside.
expect_identical(region(c(5, 1, 0, -0.5, 0))[c("fault", "block", "site")],
                 list(fault = "a maximum outside the support", block = 1L, site = 3L))
expect_identical(region(c(5, 1, 0, 0.1, 0)),
                 list(admissible = TRUE, fault = "", block = NA_integer_, site = NA_integer_))
# A site whose own scale is refused stays refused where a block's trend
# would lift every element above 0: the report names it, as the verdict
# says (a fuzzed input once found a verdict with no place).
lift <- matrix(1, 2, 1)
noTrend <- matrix(0, 2, 0)
lifted <- .Call(kestrelbanner:::X_gevRegion$address, rbind(y, y), site$loc, site$scale,
                site$shape, noTrend, lift, noTrend, c(5, 1, -1, 0.1, -1.6, 3))
expect_identical(lifted[c("admissible", "fault", "block", "site")],
                 list(admissible = FALSE, fault = "a scale <= 0", block = 1L, site = 2L))
# With no block there is no element to lie outside, whatever the sites.
empty <- matrix(0, 0, 0)
expect_true(.Call(kestrelbanner:::X_gevRegion$address, matrix(0, 0, 4), site$loc,
                  site$scale, site$shape, empty, empty, empty,
                  c(5, 1, -1, 0.1, -1.6))$admissible)
# The transform gives NA, not admissible, where the region ends.
fr <- .Call(kestrelbanner:::X_gevFrechet$address, y, site$loc, site$scale,
            site$shape, none, none, none, c(5, 1, 0, -0.5, 0))
expect_false(attr(fr, "admissible"))
expect_true(all(is.na(fr$frech)) && all(is.na(fr$logJac)))
# Dependence values likewise: NA and not admissible (a negative range).
dep <- .Call(kestrelbanner:::X_maxStableDependence$address, c(0.5, 1), 4L, 1L,
             c(-1, 1), 2L, 50)
expect_false(attr(dep, "admissible"))
expect_true(all(is.na(dep)))
