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
