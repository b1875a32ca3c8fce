# Covariances from the library's one registered routine, skriging.
#
# skriging returns invCov times the model's covariances between its sites and
# its locations. With a single site and the 1 x 1 identity as invCov, it
# returns that site's covariances to every location exactly (a product by
# 1.0, no BLAS work worth the name), so every covariance here is the
# library's own: a matrix is built one site at a time. The nugget is never
# the library's (skriging fixes it at 0): it enters only the sites' own
# matrix, on its diagonal.

# Covariances between one site (a vector of nDims coordinates) and every row
# of `targets` (a double matrix with nDims columns and fewer than 2^31 rows).
siteToTargets <- function(model, site, targets) {
    n <- nrow(targets)
    out <- .C(C_skriging, 1L, n, model$code, model$nDims, 1, site, targets,
              0,  # obs: never read
              model$sill, model$range, model$smooth, model$smooth2,
              weights = double(n))$weights
    if (!all(is.finite(out))) nonFiniteCovariance(model, site, targets, out)
    out
}

# The library writes NA when it computes nothing: when the model rejects its
# parameters (which the checks in R rule out) or when its scratch memory
# could not be had. A covariance that is not finite otherwise comes from the
# model itself, for instance Whittle-Matern at a large smooth and a short
# distance, where x^smooth K_smooth(x) overflows.
nonFiniteCovariance <- function(model, site, targets, out) {
    if (all(is.na(out)) && !any(is.nan(out)))
        kbStop("the library computed no covariances for model '", model$name,
               "': it could not allocate its scratch memory for ", nrow(targets),
               " location(s); free some memory or use a smaller 'chunkSize'")
    bad <- !is.finite(out)
    h <- sqrt(colSums((t(targets[bad, , drop = FALSE]) - site)^2))
    kbStop(sprintf(paste0(
        "model '%s' gives non-finite covariances with smooth = %g (range = %g) ",
        "at %d distance(s) between %.3g and %.3g, that is %.3g to %.3g ranges; ",
        "the model cannot be evaluated there: choose a smaller 'smooth'"),
        model$name, model$smooth, model$range, sum(bad), min(h), max(h),
        min(h) / model$range, max(h) / model$range))
}

# The sites' covariance matrix, upper triangle and diagonal only (the lower
# triangle is left 0: chol() and backsolve() read the upper one), with the
# nugget on the diagonal. Column j is site j's covariances to sites 1..j.
siteCovariance <- function(model, coords, nugget = 0) {
    n <- nrow(coords)
    cov <- matrix(0, n, n)
    for (j in seq_len(n)) {
        above <- seq_len(j)
        cov[above, j] <- siteToTargets(model, coords[j, ],
                                       coords[above, , drop = FALSE])
    }
    diag(cov) <- diag(cov) + nugget
    cov
}

# Covariances between the sites (rows) and the locations (columns).
crossCovariance <- function(model, coords, targets) {
    cov <- matrix(0, nrow(coords), nrow(targets))
    for (j in seq_len(nrow(coords)))
        cov[j, ] <- siteToTargets(model, coords[j, ], targets)
    cov
}

# The upper Cholesky factor of the sites' covariance matrix, with the reason
# when there is none or when it is too close to singular to trust.
# A reciprocal condition number below rcondBound stops too: two sites a
# millimetre apart under a smooth model pass the factorisation, yet give
# predictions far outside the data. Well-posed problems stay above it (1000
# sites in the unit square under Whittle-Matern with smooth 2.5 and range 0.3
# have about 2.5e-12); such near-coincident sites fall well below (1e-15).
rcondBound <- 1e-13

factorSites <- function(model, coords, nugget) {
    cov <- siteCovariance(model, coords, nugget)
    factor <- tryCatch(chol(cov), error = function(e) NULL)
    if (is.null(factor))
        kbStop("the sites' covariance matrix is singular (not positive ",
               "definite) under model '", model$name, "' with ",
               describeParameters(model), " and nugget = ", nugget,
               if (nugget == 0) "; a positive 'nugget' makes it regular",
               if (model$name %in% c("cauchy", "powerExp", "caugen") &&
                   model$smooth == 0) " (with smooth = 0 every covariance equals the sill)")
    # The 1-norm condition of U'U is at most that of U squared.
    rcond <- rcond(factor, triangular = TRUE)^2
    if (rcond < rcondBound)
        kbStop(sprintf(paste0(
            "the sites' covariance matrix is too close to singular to krige ",
            "with (reciprocal condition number about %.1e, below %g) under ",
            "model '%s' with %s and nugget = %g; sites very close together ",
            "under a smooth model cause this: give a positive 'nugget', or ",
            "merge sites that nearly coincide"),
            rcond, rcondBound, model$name, describeParameters(model), nugget))
    factor
}

describeParameters <- function(model) {
    text <- sprintf("sill = %g, range = %g, smooth = %g", model$sill,
                    model$range, model$smooth)
    if (model$name == "caugen")
        text <- paste0(text, sprintf(", smooth2 = %g", model$smooth2))
    text
}
