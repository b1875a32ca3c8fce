# The library as R loads it: skriging is the one name that R code can reach,
# and R's lookup of the library's other symbols is off.
dll <- getLoadedDLLs()[["kestrelbanner"]]
expect_false(dll[["dynamicLookup"]])

routines <- getDLLRegisteredRoutines(dll)
expect_identical(names(routines$.C), "skriging")
expect_identical(routines$.C$skriging$numParameters, 13L)
for (interface in c(".Call", ".Fortran", ".External")) {
    expect_identical(length(routines[[interface]]), 0L, info = interface)
}

# Exported routines of the library that are not registered are not found by
# name. distance and gev take R's .C argument style, so they are called with
# arguments they could run on: were they found, they would return instead of
# failing, and the test would catch it without a crash.
for (name in c("distance", "gev", "whittleMatern", "geomCovariance",
               "R_init_kestrelbanner")) {
    expect_false(is.loaded(name, PACKAGE = "kestrelbanner"), info = name)
}
expect_true(is.loaded("skriging", PACKAGE = "kestrelbanner"))
expect_error(.C("distance", c(0, 1, 2, 3), 2L, 2L, 0L, double(1),
                PACKAGE = "kestrelbanner"), pattern = "distance")
expect_error(.C("gev", 0.5, 1L, 0, 1, 0.1, double(1),
                PACKAGE = "kestrelbanner"), pattern = "gev")

# skriging by its name string, with its 13 arguments: the weights of
# krigingWeights. Any other number of arguments is refused before it runs.
sites <- cbind(c(0, 1, 3), c(1, 0, 2))
targets <- rbind(c(0.5, 0.5), c(2, 2))
invCov <- solve(exp(-as.matrix(dist(sites))))
args <- list(3L, 2L, 3L, 2L, as.double(invCov), as.double(sites),
             as.double(targets), 0, 1, 1, 1, 0, weights = double(6))
byName <- do.call(.C, c("skriging", args, PACKAGE = "kestrelbanner"))$weights
expect_equal(matrix(byName, 3, 2),
             krigingWeights(invCov, sites, targets, "powerExp", 1, 1, 1))
expect_equal(matrix(byName, 3, 2),
             invCov %*% exp(-as.matrix(dist(rbind(sites, targets)))[1:3, 4:5]),
             tolerance = 1e-12, check.attributes = FALSE)
expect_error(do.call(.C, c("skriging", args[-13], PACKAGE = "kestrelbanner")),
             pattern = "Incorrect number of arguments \\(12\\), expecting 13")
