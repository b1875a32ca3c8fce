# Exact simulation of max-stable fields by extremal functions (Dombry,
# Engelke and Oesting 2016), natively (src/extremes/maxstable_simulate.cpp):
# for each site j in turn, Poisson points zeta = 1 / (E1 + E2 + ...) are
# drawn while zeta > Z_j, each with a spectral function Y seen from site j
# (Y_j = 1); it enters Z = max(Z, zeta Y) unless it exceeds Z at an earlier
# site, where it was already accounted for. About N spectral draws of
# O(N^2) each per field (one triangular product), after one factorisation
# here.
#
# Spectral functions seen from site j:
#   Husler-Reiss models  Y = exp(W - W_j - gamma(. - x_j)), with one Gaussian
#                        W of semivariogram gamma for every j:
#     Brown-Resnick      W(s_1) = 0, covariance through fbm (native);
#     Smith              W(x) = x' L^-T N, Sigma = L L', N a d-vector;
#     geometric          W = sqrt(sigma2) G, G of correlation rho.
#   Schlather            Y = max(0, r_j + (G - r_j G_j) / sqrt(C)), G of
#                        correlation R, r_j its column j, C chi-squared on 2
#                        degrees of freedom (the extremal-t with nu = 1).
# The native code draws from its own generator, one stream per field, keyed
# by two words of R's: set.seed reproduces a call, whatever the threads.

# Candidates formed per pass over the factor: at 1000 sites a batch of 64
# costs a third of 64 single products, and larger ones gain little more
# (bench/maxstable.R). The results do not depend on it.
simulationBatch <- 64L

rmaxstable <- function(n, coords, model, par, correlation = "whittleMatern",
                       threads = defaultThreads()) {
    n <- countOrNull(n, "n")
    if (is.null(n) || n > .Machine$integer.max)
        kbStop("'n' must be a single whole number in 1 to ", .Machine$integer.max)
    threads <- threadCount(threads, "threads")
    coords <- maxStableSites(coords)
    setup <- maxStableSetup(model, correlation, ncol(coords))
    par <- dependencePar(par, setup)
    spectral <- spectralModel(setup, par, unclass(coords)[, , drop = FALSE])
    # The generator's key: two 32-bit words of R's stream, so that R's state
    # moves on by two uniforms per call.
    seed <- floor(stats::runif(2L) * 2^32)
    out <- .Call(X_maxStableSimulate$address, as.integer(n), setup$model,
                 spectral$factor, spectral$dependence, seed, simulationBatch,
                 threads)
    colnames(out) <- rownames(coords)
    out
}

# The model's Gaussian factor and the N x N matrix its spectral function
# reads: the semivariogram gamma (Husler-Reiss models) or the correlation
# matrix (Schlather).
spectralModel <- function(setup, par, x) {
    N <- nrow(x)
    inadmissible <- function()
        kbStop("the parameters ", paste0(names(par), " = ", format(par),
                                         collapse = ", "),
               " are not admissible for model '", setup$model, "'")
    pairSep <- if (setup$model == "smith") pairLags(x) else
        as.vector(stats::dist(x))
    dep <- pairDependence(setup, par, pairSep)
    if (is.null(dep) || anyNA(dep)) inadmissible()
    full <- function(values, diagonal) {
        m <- matrix(diagonal, N, N)
        m[lower.tri(m)] <- values
        m <- t(m)
        m[lower.tri(m)] <- values
        m
    }
    factor <- function(m, what) tryCatch(chol(m), error = function(e)
        kbStop("the ", what, " of the sites is not numerically positive ",
               "definite at these parameters; sites very close together ",
               "relative to the range can cause it"))
    if (setup$model == "schlather") {
        R <- full(dep, 1)
        return(list(factor = factor(R, "correlation matrix"), dependence = R))
    }
    # gamma = a^2 / 2 between every two sites.
    gamma <- full(dep^2 / 2, 0)
    U <- switch(setup$model,
        brownResnick = {
            C <- .Call(X_brownResnickCovariance$address, x, par[["range"]],
                       par[["smooth"]])
            if (!attr(C, "admissible")) inadmissible()
            factor(C, "covariance matrix")
        },
        smith = {
            L <- t(chol(smithMatrix(par, setup$nDims)))
            x %*% backsolve(t(L), diag(setup$nDims))
        },
        geometric = {
            sigma2 <- par[["sigma2"]]
            sqrt(sigma2) * factor(1 - gamma / sigma2, "correlation matrix")
        })
    list(factor = U, dependence = gamma)
}
