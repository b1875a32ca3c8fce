# Methods for a fitted covariance model, as a user of lm() expects them.

coef.krigingFit <- function(object, ...) object$coefficients

logLik.krigingFit <- function(object, ...)
    structure(object$logLik, df = object$df, nobs = object$nobs,
              class = "logLik")

nobs.krigingFit <- function(object, ...) object$nobs

print.krigingFit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Gaussian ", fitMethodName(x), " fit of model '", x$model, "' to ",
        x$nobs, " sites in ", x$nDims, " dimension(s)",
        coordinateNames(x$coords), "\n", sep = "")
    if (!is.null(x$trend) && !x$trend$constant)
        cat("trend: ", deparse1(x$trend$formula), "\n", sep = "")
    cat("\n")
    print.default(format(x$coefficients, digits = digits), print.gap = 2L,
                  quote = FALSE)
    fixed <- names(x$how)[x$how == "fixed"]
    cat("\nlog-likelihood ", format(x$logLik, digits = digits), " (df = ",
        x$df, ")", if (length(fixed)) paste0("; fixed: ",
                                             paste(fixed, collapse = ", ")),
        "\n", sep = "")
    if (length(x$atBound))
        cat("at bound: ", paste0(names(x$atBound), " = ", format(x$atBound),
                                 collapse = ", "), "\n", sep = "")
    if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
    invisible(x)
}

summary.krigingFit <- function(object, ...) {
    method <- if (identical(object$method, "REML"))
        "restricted maximum likelihood" else "maximum likelihood"
    how <- c(estimated = method, profiled = paste(method, "(profiled)"),
             fixed = "fixed", none = "none (0)")[object$how]
    names(how) <- names(object$how)
    trend <- startsWith(names(how), "trend.")
    how[trend] <- "generalised least squares (profiled)"
    atBound <- object$atBound
    if (object$how[["nugget"]] == "estimated" &&
        object$coefficients[["nugget"]] == 0)
        atBound[["nugget"]] <- 0
    for (name in names(atBound))
        how[[name]] <- paste0(method, ", at its bound ", format(atBound[[name]]))
    se <- sqrt(pmax(diag(vcov(object)), 0))
    table <- data.frame(estimate = object$coefficients,
                        `std. error` = se[names(object$coefficients)],
                        how = unname(how), check.names = FALSE,
                        row.names = names(object$coefficients))
    ll <- logLik(object)
    structure(list(model = object$model, nobs = object$nobs,
                   method = object$method,
                   trend = if (!is.null(object$trend) && !object$trend$constant)
                       object$trend$formula,
                   nDims = object$nDims,
                   coordinates = coordinateNames(object$coords),
                   parameters = table,
                   logLik = object$logLik, df = object$df,
                   AIC = stats::AIC(ll), BIC = stats::BIC(ll),
                   evaluations = object$evaluations,
                   optima = object$optima,
                   convergence = object$convergence, message = object$message,
                   call = object$call),
              class = "summary.krigingFit")
}

print.summary.krigingFit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
    cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
    cat("Model '", x$model, "', ", x$nobs, " sites in ", x$nDims,
        " dimension(s)", x$coordinates, if (!is.null(x$trend))
            paste0(", trend ", deparse1(x$trend)), "\n\n", sep = "")
    table <- x$parameters
    table$estimate <- format(table$estimate, digits = digits)
    table$`std. error` <- ifelse(is.na(table$`std. error`), "",
                                 format(table$`std. error`, digits = digits))
    print(table, right = FALSE)
    cat("\n", if (identical(x$method, "REML")) "restricted ",
        "log-likelihood ", format(x$logLik, digits = digits), " on ", x$df,
        " df;  AIC ", format(x$AIC, digits = digits), ";  BIC ",
        format(x$BIC, digits = digits), "\n", sep = "")
    cat(x$evaluations, " likelihood evaluations; ",
        if (x$convergence == 0L) "converged" else
            paste("not converged:", x$message), "\n", sep = "")
    # Starts that end more than startsDisagree apart found different local
    # maxima: the fit is the best, but the likelihood has more than one.
    if (length(x$optima) > 1L && diff(range(x$optima)) > startsDisagree)
        cat("the ", length(x$optima), " starts reached log-likelihoods ",
            paste(format(x$optima, digits = digits), collapse = ", "),
            "; the best is kept\n", sep = "")
    invisible(x)
}

startsDisagree <- 0.01

# Kriging at new locations with the fitted parameters, through
# krigingPredict's front end, so that every form of locations it takes works
# here too. An estimated trend is estimated again by generalised least
# squares, so that its estimation error enters the standard errors;
# targetData holds its covariates at newdata (at the sites, the fit's own).
predict.krigingFit <- function(object, newdata, se.fit = TRUE, chunkSize = NULL,
                               filename = "", overwrite = FALSE,
                               targetData = NULL, ...) {
    noExtraArguments("predict", ...)
    se.fit <- flag(se.fit, "se.fit")
    atSites <- missing(newdata)
    if (atSites) {
        newdata <- object$coords
        if (is.null(targetData) && !is.null(object$trend))
            targetData <- object$trend$siteData
    }
    p <- object$coefficients
    # The fit's own sites warned when they were fitted, if they were in
    # degrees.
    out <- withCallingHandlers(predictLocations(object$obs, object$coords, newdata, object$model,
                            sill = p[["sill"]], range = p[["range"]],
                            smooth = p[["smooth"]],
                            smooth2 = if (object$model == "caugen") p[["smooth2"]],
                            mean = fittedMean(object),
                            nugget = p[["nugget"]], chunkSize = chunkSize,
                            weights = FALSE, filename = filename,
                            overwrite = overwrite, variance = se.fit,
                            locationName = "newdata",
                            trend = if (is.null(object$trend)) ~ 1 else object$trend,
                            targetData = targetData,
                            anisotropy = fittedAnisotropy(object)),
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

fitMethodName <- function(fit)
    if (identical(fit$method, "REML")) "restricted maximum-likelihood" else
        "maximum-likelihood"
