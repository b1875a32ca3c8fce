# R CMD check runs this on the installed package; the tests are in
# inst/tinytest.
if (requireNamespace("tinytest", quietly = TRUE)) {
    tinytest::test_package("kestrelbanner")
}
