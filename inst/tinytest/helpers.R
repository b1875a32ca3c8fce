# Plain-R references for the tests: the five correlation models written out
# from their formulas, and site-to-location distances.

refCovariance <- function(h, model, sill, range, smooth, smooth2 = NULL) {
    x <- h / range
    value <- switch(model,
        whittleMatern = sill * 2^(1 - smooth) / gamma(smooth) * x^smooth *
            besselK(x, smooth),
        cauchy = sill * (1 + x^2)^(-smooth),
        powerExp = sill * exp(-x^smooth),
        bessel = sill * 2^smooth * gamma(smooth + 1) * x^(-smooth) *
            besselJ(x, smooth),
        caugen = sill * (1 + x^smooth2)^(-smooth / smooth2))
    value[h == 0] <- sill
    value
}

# Distances from every site (rows of a) to every location (rows of b).
crossDistance <- function(a, b) {
    a <- as.matrix(a)
    b <- as.matrix(b)
    d <- as.matrix(dist(rbind(a, b)))
    d[seq_len(nrow(a)), nrow(a) + seq_len(nrow(b)), drop = FALSE]
}

randomSpd <- function(n) {
    a <- matrix(rnorm(n * n), n)
    crossprod(a) + diag(n)
}
