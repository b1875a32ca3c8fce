# Methods of gevLatentFit objects: coefficients, the Laplace marginal as a
# log-likelihood, the model-based covariance of the coefficients, and the
# random effects at the sites.

coef.gevLatentFit <- function(object, ...) object$coefficients

# The Laplace approximation of the marginal log-likelihood; df counts the
# fitted coefficients (those not held by `fixed`).
logLik.gevLatentFit <- function(object, ...)
    structure(object$logLik, df = length(object$free), nobs = object$nobs,
              class = "logLik")

nobs.gevLatentFit <- function(object, ...) object$nobs

# The inverse of the observed information of the Laplace marginal (central
# differences), for the fitted coefficients. It treats the maxima of one
# block as independent across sites given the latent processes.
vcov.gevLatentFit <- function(object, ...) {
    if (is.null(object$information))
        kbStop("the fit has no information matrix: fit with ",
               "control = list(hessian = TRUE)")
    inverse <- tryCatch(solve(object$information), error = function(e) NULL)
    if (is.null(inverse)) {
        warning("the information matrix is singular", call. = FALSE)
        inverse <- object$information * NA_real_
    }
    inverse
}

ranef.gevLatentFit <- function(object, ...) object$ranef

print.gevLatentFit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Latent-process GEV fit (Laplace approximation), ", x$nSites,
        " sites, ", x$nBlocks, " blocks\n", sep = "")
    cat("Latent: ", paste(x$latent, collapse = ", "), "; correlation ",
        x$correlation$name, " with smooth ", format(x$correlation$smooth),
        "\n\nCall:\n", sep = "")
    print(x$call)
    cat("\nCoefficients:\n")
    print(format(coef(x), digits = digits), quote = FALSE)
    cat("\nLaplace log-marginal:", format(x$logLik, digits = digits + 3L),
        "\n")
    if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
    invisible(x)
}
