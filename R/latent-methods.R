# Methods of gevLatentFit objects: coefficients, the Laplace marginal as a
# log-likelihood (so AIC and BIC, which treat the maxima of a year as
# independent across sites given the processes), the block sandwich or the
# model-based covariance of the coefficients, CLIC, the random effects at
# the sites, and the summary.

coef.gevLatentFit <- function(object, ...) object$coefficients

# The Laplace approximation of the marginal log-likelihood; df counts the
# fitted coefficients (those not held by `fixed`).
logLik.gevLatentFit <- function(object, ...)
    structure(object$logLik, df = length(object$free), nobs = object$nobs,
              class = "logLik")

nobs.gevLatentFit <- function(object, ...) object$nobs

# type "sandwich": the block sandwich of latent-sandwich.R, years as
# replicates for the maxima given the latent margins; type "hessian": the
# inverse of the marginal's observed information, right only where the
# maxima of a year are independent across sites given the processes.
vcov.gevLatentFit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match.arg(type)
    inverse <- latentInformationInverse(object)
    if (type == "hessian" || anyNA(inverse)) return(inverse)
    if (is.null(object$sandwich))
        kbStop("the fit has no block scores (a mode could not be re-solved ",
               "about the estimates); use vcov(type = \"hessian\")")
    middle <- object$information - object$sandwich$M + object$sandwich$J
    v <- inverse %*% middle %*% inverse
    v <- (v + t(v)) / 2
    dimnames(v) <- dimnames(inverse)
    v
}

# The inverse of the information through its correlation form (trend
# coefficients in the data's units and ranges in metres differ by orders
# of magnitude); NA with a warning where it is singular.
latentInformationInverse <- function(object) {
    information <- object$information
    if (is.null(information))
        kbStop("the fit has no information matrix: fit with ",
               "control = list(hessian = TRUE)")
    scale <- sqrt(abs(diag(information)))
    scale[scale == 0] <- 1
    inverse <- tryCatch(solve(information / outer(scale, scale)),
                        error = function(e) NULL)
    if (is.null(inverse)) {
        warning("the information matrix is singular", call. = FALSE)
        return(information * NA_real_)
    }
    inverse <- inverse / outer(scale, scale)
    dimnames(inverse) <- dimnames(information)
    inverse
}

# The composite likelihood information criterion: -2 l + 2 tr(J* H^-1),
# J* = H - D' W3 D + J the sandwich's middle matrix, so that the penalty is
# the number of fitted coefficients where the sites of a year are
# independent given the processes, and more where they are not.
CLIC.gevLatentFit <- function(object, ...) {
    if (is.null(object$sandwich))
        kbStop("CLIC needs the fit's information and block scores: fit with ",
               "control = list(hessian = TRUE)")
    inverse <- latentInformationInverse(object)
    middle <- object$information - object$sandwich$M + object$sandwich$J
    -2 * object$logLik + 2 * sum(diag(middle %*% inverse))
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

# The prior in words.
latentPriorLabel <- function(neighbours)
    if (neighbours > 0L) paste0("nearest-neighbour prior, ", neighbours,
                                " neighbours per site") else "dense prior"

# Standard errors from the block sandwich; coefficients held by `fixed`
# have none.
summary.gevLatentFit <- function(object, ...) {
    estimate <- coef(object)
    se <- stats::setNames(rep(NA_real_, length(estimate)), names(estimate))
    if (!is.null(object$sandwich)) se[object$free] <- sqrt(diag(vcov(object)))
    table <- cbind(Estimate = estimate, `Std. Error` = se,
                   `z value` = estimate / se)
    structure(list(coefficients = table, logLik = object$logLik,
                   CLIC = if (!is.null(object$sandwich)) CLIC(object) else NA_real_,
                   nobs = object$nobs, nSites = object$nSites,
                   nBlocks = object$nBlocks, latent = object$latent,
                   prior = latentPriorLabel(object$neighbours),
                   evaluations = object$evaluations,
                   convergence = object$convergence, message = object$message,
                   call = object$call),
              class = "summary.gevLatentFit")
}

print.summary.gevLatentFit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                       ...) {
    cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
    cat(x$nobs, " maxima, ", x$nBlocks, " blocks x ", x$nSites, " sites; latent ",
        paste(x$latent, collapse = ", "), "; ", x$prior, "\n\n", sep = "")
    cat("Coefficients (standard errors from the block sandwich, years as",
        "replicates):\n")
    stats::printCoefmat(x$coefficients, digits = digits, has.Pvalue = FALSE,
                        na.print = "")
    cat("\nLaplace log-marginal ", format(x$logLik, digits = digits + 3L),
        ";  CLIC ", format(x$CLIC, digits = digits + 3L), "\n", sep = "")
    cat(x$evaluations, " evaluations of the marginal; ",
        if (x$convergence == 0L) "converged" else
            paste("not converged:", x$message), "\n", sep = "")
    invisible(x)
}
