# Exact simulation of max-stable fields by extremal functions (Dombry,
# Engelke and Oesting 2016). For each site j in turn, Poisson points
# zeta = 1 / (E1 + E2 + ...) are drawn while zeta > Z_j, each with a spectral
# function Y seen from site j (Y_j = 1); it enters Z = max(Z, zeta Y) unless
# it exceeds Z at an earlier site, where it was already accounted for.
# About N spectral draws of O(N^2) each per field, after one factorisation.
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
# Random numbers are R's (rnorm, rexp), so set.seed reproduces a draw.

rmaxstable <- function(n, coords, model, par, correlation = "whittleMatern") {
    n <- countOrNull(n, "n")
    if (is.null(n)) kbStop("'n' must be a single whole number >= 1")
    coords <- maxStableSites(coords)
    setup <- maxStableSetup(model, correlation, ncol(coords))
    par <- dependencePar(par, setup)
    draw <- spectralSampler(setup, par, unclass(coords)[, , drop = FALSE])
    out <- matrix(0, n, nrow(coords))
    for (k in seq_len(n)) out[k, ] <- extremalField(nrow(coords), draw)
    colnames(out) <- rownames(coords)
    out
}

extremalField <- function(N, draw) {
    z <- numeric(N)
    for (j in seq_len(N)) {
        e <- stats::rexp(1L)
        zeta <- 1 / e
        earlier <- seq_len(j - 1L)
        while (zeta > z[[j]]) {
            y <- zeta * draw(j)
            if (j == 1L || all(y[earlier] < z[earlier])) z <- pmax(z, y)
            e <- e + stats::rexp(1L)
            zeta <- 1 / e
        }
    }
    z
}

# A function of j drawing one spectral function seen from site j.
spectralSampler <- function(setup, par, x) {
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
        U <- factor(R, "correlation matrix")
        return(function(j) {
            g <- drop(crossprod(U, stats::rnorm(N)))
            chi <- 2 * stats::rexp(1L)
            pmax(0, R[, j] + (g - R[, j] * g[[j]]) / sqrt(chi))
        })
    }
    # gamma = a^2 / 2 between every two sites.
    gamma <- full(dep^2 / 2, 0)
    w <- switch(setup$model,
        brownResnick = {
            C <- .Call(X_brownResnickCovariance$address, x, par[["range"]],
                       par[["smooth"]])
            if (!attr(C, "admissible")) inadmissible()
            U <- factor(C, "covariance matrix")
            function() c(0, drop(crossprod(U, stats::rnorm(N - 1L))))
        },
        smith = {
            L <- t(chol(smithMatrix(par, setup$nDims)))
            function() drop(x %*% backsolve(t(L), stats::rnorm(ncol(x))))
        },
        geometric = {
            sigma2 <- par[["sigma2"]]
            U <- factor(1 - gamma / sigma2, "correlation matrix")
            function() sqrt(sigma2) * drop(crossprod(U, stats::rnorm(N)))
        })
    function(j) {
        field <- w()
        exp(field - field[[j]] - gamma[, j])
    }
}
