# Leave-one-out cross-validation in closed form (Dubrule, 1983).
#
# With S the sites' covariance matrix (nugget on its diagonal), X the
# trend's design (a column of ones for a constant mean) and
#   Q = S^-1                                          for a known mean m,
#   Q = S^-1 - S^-1 X (X'S^-1 X)^-1 X'S^-1            for an estimated
#                                                     trend (m = 0),
# the residual of site i predicted from all the others (the trend estimated
# again from them, as gstat's krige.cv does) is (Q (z - m))_i / Q_ii, and
# its variance is 1 / Q_ii.
# That is the variance of z_i minus its prediction: the noise-free field's
# kriging variance at the site plus the nugget, so that the standardised
# residuals are N(0, 1) under the model. One inverse serves every site.

krigingCV <- function(obs, ...) UseMethod("krigingCV")

krigingCV.krigingFit <- function(obs, ...) {
    noExtraArguments("krigingCV", ...)
    p <- obs$coefficients
    looResiduals(obs$obs, obs$coords, fittedModel(obs), p[["nugget"]],
                 fittedMean(obs), obs$trend$matrix, fittedAnisotropy(obs))
}

krigingCV.default <- function(obs, coords, model, sill, range, smooth,
                              smooth2 = NULL, nugget = 0, mean = NULL,
                              trend = ~ 1, data = NULL, anisotropy = NULL,
                              ...) {
    noExtraArguments("krigingCV", ...)
    requireArguments(c("coords", "model", "sill", "range", "smooth"))
    siteCovariates <- spatialAttributes(coords)
    coords <- siteInput(coords)
    obs <- siteValues(obs, nrow(coords))
    model <- covarianceModel(model, ncol(coords), sill, range, smooth, smooth2)
    nugget <- nonNegativeScalar(nugget, "nugget")
    mean <- optionalMean(mean)
    design <- siteTrend(trend, mean, coords, data, siteCovariates)
    anisotropy <- anisotropySetting(anisotropy, ncol(coords))
    looResiduals(obs, coords, model, nugget, mean, design$matrix, anisotropy)
}

looResiduals <- function(obs, coords, model, nugget, mean, design = NULL,
                         anisotropy = NULL) {
    n <- length(obs)
    p <- if (is.null(mean)) max(1L, NCOL(design)) else 0L
    if (n <= p)
        kbStop("leave-one-out with an estimated ",
               if (p == 1L) "mean" else paste0("trend of ", p, " terms"),
               " needs at least ", p + 1L, " sites; 'coords' has ", n)
    checkDistinctSites(coords, nugget)
    inverse <- chol2inv(factorSites(model, anisotropicCoordinates(coords, anisotropy),
                                    nugget))
    if (is.null(mean) && !is.null(design) &&
        !identical(colnames(design), "(Intercept)")) {
        # Q is the same for any basis of X's columns: scaled to unit
        # length, they keep X'S^-1 X well conditioned (see glsTrend).
        design <- scaledDesign(design, sqrt(colSums(design * design)))
        inverseX <- apply(design, 2L, function(x)
            rowSums(inverse * rep(x, each = n)))
        gramInverse <- chol2inv(chol(crossprod(design, inverseX)))
        spread <- inverseX %*% gramInverse
        solved <- drop(inverse %*% obs) -
            drop(spread %*% crossprod(inverseX, obs))
        precision <- diag(inverse) - rowSums(spread * inverseX)
    } else if (is.null(mean)) {
        inverseOnes <- rowSums(inverse)
        total <- sum(inverseOnes)
        solved <- drop(inverse %*% obs) - inverseOnes * (sum(inverseOnes * obs) / total)
        precision <- diag(inverse) - inverseOnes * inverseOnes / total
    } else {
        solved <- drop(inverse %*% (obs - mean))
        precision <- diag(inverse)
    }
    residual <- solved / precision
    variance <- 1 / precision
    if (!all(is.finite(residual)) || !all(is.finite(variance)))
        kbStop("the leave-one-out residuals overflow (they are not finite): ",
               "'obs' and 'mean' must be of a size whose squares are finite")
    result <- data.frame(observed = obs, prediction = obs - residual,
                         variance = variance, residual = residual,
                         zscore = residual / sqrt(variance),
                         row.names = rownames(coords))
    attr(result, "coords") <- coords
    class(result) <- c("krigingCV", "data.frame")
    result
}

print.krigingCV <- function(x, ...) {
    cat("Leave-one-out cross-validation at", nrow(x), "sites\n")
    print(as.data.frame(x), ...)
    invisible(x)
}

summary.krigingCV <- function(object, ...) {
    z <- object$zscore
    structure(list(sites = nrow(object),
                   meanError = mean(object$residual),
                   rmse = sqrt(mean(object$residual^2)),
                   meanZscore = mean(z),
                   meanSquaredZscore = mean(z^2),
                   beyond2 = mean(abs(z) > 2)),
              class = "summary.krigingCV")
}

print.summary.krigingCV <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    ...) {
    cat("Leave-one-out cross-validation at ", x$sites, " sites\n", sep = "")
    rows <- c("mean error" = x$meanError, "root mean squared error" = x$rmse,
              "mean standardised residual (about 0)" = x$meanZscore,
              "mean squared standardised residual (about 1)" = x$meanSquaredZscore,
              "share of |standardised residual| > 2 (about 0.05)" = x$beyond2)
    print.default(cbind(value = signif(rows, digits)), quote = FALSE)
    invisible(x)
}
