# The fields of the latent-process benchmarks (bench/latent.R,
# bench/latent_scale.R): nSites sites in the unit square, a latent location
# (sd 1) and log scale (sd 0.2) from random Fourier features of a Cauchy
# spectrum (an exponential-like correlation of range about 0.3), which need
# no dense factorisation at 10^4 sites, and nBlocks GEV maxima (shape 0.1)
# at each site: list(coords, maxima).
latentFourierFields <- function(nSites, nBlocks, seed = 3) {
    set.seed(seed)
    coords <- cbind(x = runif(nSites), y = runif(nSites))
    fourier <- function(sd, range, features = 200L) {
        w <- matrix(rt(2L * features, df = 1), features) / range
        phase <- runif(features, 0, 2 * pi)
        sd * sqrt(2 / features) *
            rowSums(cos(coords %*% t(w) + rep(phase, each = nSites)))
    }
    loc <- 10 + fourier(1, 0.3)
    scale <- exp(log(2) + fourier(0.2, 0.3))
    maxima <- sapply(seq_len(nSites), function(i)
        loc[i] + scale[i] * expm1(-0.1 * log(-log(runif(nBlocks)))) / 0.1)
    list(coords = coords, maxima = maxima)
}
