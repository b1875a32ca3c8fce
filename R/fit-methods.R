# Methods for a fitted covariance model, as a user of lm() expects them.

coef.krigingFit <- function(object, ...) object$coefficients

logLik.krigingFit <- function(object, ...)
    structure(object$logLik, df = object$df, nobs = object$nobs,
              class = "logLik")

nobs.krigingFit <- function(object, ...) object$nobs

print.krigingFit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Gaussian maximum-likelihood fit of model '", x$model, "' to ",
        x$nobs, " sites in ", x$nDims, " dimension(s)",
        coordinateNames(x$coords), "\n\n", sep = "")
    print.default(format(x$coefficients, digits = digits), print.gap = 2L,
                  quote = FALSE)
    fixed <- names(x$how)[x$how == "fixed"]
    cat("\nlog-likelihood ", format(x$logLik, digits = digits), " (df = ",
        x$df, ")", if (length(fixed)) paste0("; fixed: ",
                                             paste(fixed, collapse = ", ")),
        "\n", sep = "")
    if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
    invisible(x)
}

summary.krigingFit <- function(object, ...) {
    how <- c(estimated = "maximum likelihood", profiled = "maximum likelihood (profiled)",
             fixed = "fixed", none = "none (0)")[object$how]
    names(how) <- names(object$how)
    if (object$how[["mean"]] == "profiled")
        how[["mean"]] <- "generalised least squares (profiled)"
    if (object$how[["nugget"]] == "estimated" &&
        object$coefficients[["nugget"]] == 0)
        how[["nugget"]] <- "maximum likelihood, at its bound 0"
    table <- data.frame(estimate = object$coefficients, how = unname(how),
                        row.names = names(object$coefficients))
    ll <- logLik(object)
    structure(list(model = object$model, nobs = object$nobs,
                   nDims = object$nDims,
                   coordinates = coordinateNames(object$coords),
                   parameters = table,
                   logLik = object$logLik, df = object$df,
                   AIC = stats::AIC(ll), BIC = stats::BIC(ll),
                   evaluations = object$evaluations,
                   convergence = object$convergence, message = object$message,
                   call = object$call),
              class = "summary.krigingFit")
}

print.summary.krigingFit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
    cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
    cat("Model '", x$model, "', ", x$nobs, " sites in ", x$nDims,
        " dimension(s)", x$coordinates, "\n\n", sep = "")
    table <- x$parameters
    table$estimate <- format(table$estimate, digits = digits)
    print(table, right = FALSE)
    cat("\nlog-likelihood ", format(x$logLik, digits = digits), " on ", x$df,
        " df;  AIC ", format(x$AIC, digits = digits), ";  BIC ",
        format(x$BIC, digits = digits), "\n", sep = "")
    cat(x$evaluations, " likelihood evaluations; ",
        if (x$convergence == 0L) "converged" else
            paste("not converged:", x$message), "\n", sep = "")
    invisible(x)
}

# Kriging at new locations with the fitted parameters, through
# krigingPredict's front end, so that every form of locations it takes works
# here too. An estimated mean is estimated again by generalised least
# squares, so that its estimation error enters the standard errors.
predict.krigingFit <- function(object, newdata, se.fit = TRUE, chunkSize = NULL,
                               filename = "", overwrite = FALSE, ...) {
    noExtraArguments("predict", ...)
    se.fit <- flag(se.fit, "se.fit")
    atSites <- missing(newdata)
    if (atSites) newdata <- object$coords
    p <- object$coefficients
    # The fit's own sites warned when they were fitted, if they were in
    # degrees.
    out <- withCallingHandlers(predictLocations(object$obs, object$coords, newdata, object$model,
                            sill = p[["sill"]], range = p[["range"]],
                            smooth = p[["smooth"]],
                            smooth2 = if (object$model == "caugen") p[["smooth2"]],
                            mean = if (object$how[["mean"]] == "fixed") p[["mean"]],
                            nugget = p[["nugget"]], chunkSize = chunkSize,
                            weights = FALSE, filename = filename,
                            overwrite = overwrite, variance = se.fit,
                            locationName = "newdata"),
        kestrelbannerDegreesWarning = function(w)
            if (w$name == "coords" || atSites) invokeRestart("muffleWarning"))
    # A spatial object of locations comes back as a spatial object.
    if (!identical(class(out), "list")) return(out)
    if (!se.fit) return(out$prediction)
    list(fit = out$prediction, se.fit = sqrt(out$variance))
}

# The columns the sites' coordinates were taken from, where they have names,
# so that an attribute taken for a coordinate shows.
coordinateNames <- function(coords) {
    if (is.null(colnames(coords))) return("")
    paste0(" (coordinates ", paste0("'", colnames(coords), "'", collapse = ", "),
           ")")
}
