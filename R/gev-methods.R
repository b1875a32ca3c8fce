# Methods for a fitted GEV trend surface, as a user of lm() and evd's fgev
# expects them, and the CLIC generic for composite likelihoods.

# The composite likelihood information criterion of Varin and Vidoni
# (2005): -2 l + 2 tr(J H^-1), the penalty the effective number of
# parameters. Smaller is better. Methods: gevFit, and the joint fits of
# margins and dependence.
CLIC <- function(object, ...) UseMethod("CLIC")

CLIC.gevFit <- function(object, ...)
    fitCLIC(object$logLik, gevSandwich(object)$penalty)

coef.gevFit <- function(object, ...) object$coefficients

nobs.gevFit <- function(object, ...) object$nobs

# Its own class, so that AIC(logLik(fit)) stops as AIC(fit) does.
logLik.gevFit <- function(object, ...)
    structure(object$logLik, df = object$df, nobs = object$nobs,
              class = c("independenceLogLik", "logLik"))

print.independenceLogLik <- function(x, digits = getOption("digits"), ...) {
    cat("'independence log Lik.' ", format(c(x), digits = digits), " (df=",
        attr(x, "df"), ")\n", sep = "")
    invisible(x)
}

# A composite likelihood is no likelihood: AIC and BIC have no meaning for
# it, and CLIC takes their place. `likelihood` says which one it is.
noInformationCriterion <- function(what, likelihood)
    kbStop(what, "() does not apply to ", likelihood, ", a composite ",
           "likelihood; use CLIC(), which penalises it correctly")

# The independence likelihood of dependent sites is a composite one.
gevLikelihood <- paste("the log-likelihood of a 'gevFit', which treats the",
                       "sites of a block as independent")

AIC.gevFit <- function(object, ..., k = 2)
    noInformationCriterion("AIC", gevLikelihood)

BIC.gevFit <- function(object, ...) noInformationCriterion("BIC", gevLikelihood)
AIC.independenceLogLik <- function(object, ..., k = 2)
    noInformationCriterion("AIC", gevLikelihood)
BIC.independenceLogLik <- function(object, ...)
    noInformationCriterion("BIC", gevLikelihood)

# type "sandwich": H^-1 J H^-1, the blocks the independent replicates;
# type "hessian": H^-1, right only where the sites are independent (one
# site of independent blocks). Rows for the estimated coefficients only:
# a coefficient in `fixed` has no variance.
vcov.gevFit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match.arg(type)
    parts <- gevSandwich(object)
    if (type == "hessian") parts$hessian else parts$vcov
}

# The sandwich of R/fitting-inference.R from the fit's observed
# information H (the differenced Hessian of the last Newton step) and its
# block scores: list(vcov, hessian = H^-1, J, penalty = tr(J H^-1)). Where
# H is missing, singular or not positive definite, some coefficients are
# not determined by the maxima: NA, with a warning of class
# "kestrelbannerInformationWarning" that says so. The product H^-1 J H^-1
# is symmetrised, H^-1 itself taken as solve() gives it.
gevSandwich <- function(object) {
    information <- object$information
    if (!is.null(information))
        return(fitSandwich(information, object$scores, "gevFit", symmetrise = FALSE))
    free <- colnames(object$scores)
    fitWarning("kestrelbannerInformationWarning", "gevFit: the observed ",
               "information could not be formed (the estimate lies at the edge ",
               "of the support); the standard errors are NA",
               fields = list(reason = "not formed"))
    na <- matrix(NA_real_, length(free), length(free), dimnames = list(free, free))
    list(vcov = na, hessian = na, J = crossprod(object$scores), penalty = NA_real_)
}

# Starts that end further apart than this (in log-likelihood) are shown.
gevStartsTolerance <- 0.01

# Standard errors of every coefficient, NA for those held fixed.
gevStandardErrors <- function(object, type = "sandwich") {
    se <- stats::setNames(rep(NA_real_, length(object$coefficients)),
                          names(object$coefficients))
    v <- vcov(object, type = type)
    se[rownames(v)] <- sqrt(diag(v))
    se
}

print.gevFit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("GEV trend surface fitted to ", x$nobs, " maxima (", nrow(x$maxima),
        " blocks x ", x$design$nSites, " sites)\n\n", sep = "")
    print.default(format(x$coefficients, digits = digits), print.gap = 2L,
                  quote = FALSE)
    if (length(x$fixed))
        cat("\nheld fixed: ", paste(names(x$fixed), "=", format(x$fixed, digits = digits),
                                    collapse = ", "), "\n", sep = "")
    cat("\nindependence log-likelihood ", format(x$logLik, digits = digits),
        " (", x$df, " coefficients estimated)\n", sep = "")
    if (x$convergence != 0L) cat("Not converged:", x$message, "\n")
    invisible(x)
}

summary.gevFit <- function(object, ...) {
    se <- gevStandardErrors(object)
    table <- cbind(Estimate = object$coefficients, `Std. Error` = se,
                   `z value` = object$coefficients / se)
    # vcov() has warned already where the information is singular.
    clic <- withCallingHandlers(CLIC(object),
        kestrelbannerInformationWarning = function(w)
            invokeRestart("muffleWarning"))
    structure(list(coefficients = table, logLik = object$logLik,
                   CLIC = clic, nobs = object$nobs,
                   nBlocks = nrow(object$maxima), nSites = object$design$nSites,
                   evaluations = object$evaluations, fixed = object$fixed,
                   optima = object$optima, spread = object$spread,
                   convergence = object$convergence, message = object$message,
                   call = object$call),
              class = "summary.gevFit")
}

print.summary.gevFit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
    cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
    cat(x$nobs, " maxima, ", x$nBlocks, " blocks x ", x$nSites, " sites\n\n",
        sep = "")
    cat("Coefficients (standard errors from the sandwich, blocks as",
        "independent replicates):\n")
    stats::printCoefmat(x$coefficients, digits = digits, has.Pvalue = FALSE)
    if (length(x$fixed))
        cat("(held fixed: ", paste(names(x$fixed), collapse = ", "), ")\n", sep = "")
    if (length(x$optima) > 1L && x$spread > gevStartsTolerance)
        cat("\nThe ", length(x$optima), " starts reached different maxima ",
            "(log-likelihoods ", paste(format(sort(x$optima, decreasing = TRUE),
                                              digits = digits), collapse = ", "),
            "); the best is shown\n", sep = "")
    cat("\nindependence log-likelihood ", format(x$logLik, digits = digits),
        ";  CLIC ", format(x$CLIC, digits = digits), "\n", sep = "")
    cat(x$evaluations, " likelihood evaluations; ",
        if (x$convergence == 0L) "converged" else
            paste("not converged:", x$message), "\n", sep = "")
    invisible(x)
}

# ---- Unit Frechet margins --------------------------------------------------

# The maxima on unit Frechet margins through the fitted margins, by the
# library's gev2frechTrend: the input of a two-step max-stable analysis.
frechet <- function(fit) {
    if (!inherits(fit, "gevFit")) kbStop("'fit' must be a 'gevFit' object")
    d <- fit$design
    out <- .Call(X_gevFrechet$address, fit$maxima, d$site$loc, d$site$scale,
                 d$site$shape, d$temporal$loc, d$temporal$scale,
                 d$temporal$shape, as.double(fit$coefficients))
    frech <- out$frech
    dimnames(frech) <- dimnames(fit$maxima)
    frech
}

# ---- Diagnostics -----------------------------------------------------------

# Pooled probability and quantile plots of every maximum on the standard
# Gumbel scale (log of its unit Frechet value), the return-level curve of
# one site with its pointwise confidence band, and each site's
# Kolmogorov-Smirnov test against its own fitted margin: pooling hides a
# misfit that differs from site to site.
plotPanels <- c("probability", "quantile", "returnLevel", "sites")

plot.gevFit <- function(x, site = 1L, periods = NULL, level = 0.95,
                        which = 1:3, ask = NULL,
                        interval = c("delta", "profile"),
                        type = c("sandwich", "hessian"), ...) {
    interval <- match.arg(interval)
    type <- match.arg(type)
    nSites <- x$design$nSites
    if (!is.numeric(site) || length(site) != 1L || !is.finite(site) ||
        site < 1 || site > nSites || site != round(site))
        kbStop("'site' must be one site number from 1 to ", nSites)
    if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
        kbStop("'level' must be a single number between 0 and 1")
    which <- plotChoice(which)
    # A profile band maximises the likelihood twice per period: fewer periods.
    if (is.null(periods))
        periods <- exp(seq(log(1.1), log(500),
                           length.out = if (interval == "profile") 15L else 60L))
    gumbel <- sort(log(as.vector(frechet(x))))
    n <- length(gumbel)
    empirical <- stats::ppoints(n)
    if (is.null(ask)) ask <- length(which) > 1L && grDevices::dev.interactive()
    if (ask) {
        old <- grDevices::devAskNewPage(TRUE)
        on.exit(grDevices::devAskNewPage(old))
    }
    if ("probability" %in% which) {
        plot(empirical, exp(-exp(-gumbel)), xlab = "empirical probability",
             ylab = "model probability", main = "Probability plot (pooled)",
             pch = 20, cex = 0.5)
        abline(0, 1, col = "grey40")
    }
    if ("quantile" %in% which) {
        plot(-log(-log(empirical)), gumbel, xlab = "standard Gumbel quantile",
             ylab = "maximum on the Gumbel scale",
             main = "Quantile plot (pooled)", pch = 20, cex = 0.5)
        abline(0, 1, col = "grey40")
    }
    if ("returnLevel" %in% which) {
        siteDesign <- lapply(x$design$site, function(m) m[site, , drop = FALSE])
        trend <- blockTrendForPlot(x)
        rl <- returnLevelAt(x, periods, siteDesign, trend, se = TRUE, type = type)
        band <- levelIntervals(x, periods, siteDesign, trend, rl, level,
                               interval, type)
        upper <- band$upper[1L, ]
        lower <- band$lower[1L, ]
        observed <- sort(x$maxima[!is.na(x$maxima[, site]), site])
        plot(periods, rl$level[1L, ], log = "x", type = "l",
             ylim = range(c(lower, upper, observed), finite = TRUE),
             xlab = "return period (blocks)", ylab = "return level",
             main = paste("Return levels at", gevSiteNames(x$design, x$maxima)[[site]]))
        lines(periods, upper, lty = 2)
        lines(periods, lower, lty = 2)
        if (length(observed) && !length(x$design$temporalFormulas))
            points(1 / (1 - stats::ppoints(length(observed))), observed, pch = 20)
    }
    if ("sites" %in% which) plotSiteTests(gevSiteTests(x))
    invisible(x)
}

# `which` as panel names: numbers 1 to 4 or the names of plotPanels.
plotChoice <- function(which) {
    if (is.numeric(which) && length(which) && all(which %in% seq_along(plotPanels)))
        return(plotPanels[which])
    if (is.character(which) && length(which) && all(which %in% plotPanels))
        return(which)
    kbStop("'which' must hold plot numbers from 1 to ", length(plotPanels),
           " or names from ", paste0("\"", plotPanels, "\"", collapse = ", "))
}

# The sites by name: the coordinates' row names, else the maxima's column
# names, else "site k".
gevSiteNames <- function(design, maxima) {
    names <- givenSiteNames(design, maxima)
    if (is.null(names)) paste("site", seq_len(design$nSites)) else names
}

givenSiteNames <- function(design, maxima) {
    names <- rownames(design$coords)
    if (is.null(names)) colnames(maxima) else names
}

# Site k in a message: "site 'Boulder'", or "site 3" where sites have no
# names.
siteLabel <- function(design, maxima, k) {
    names <- givenSiteNames(design, maxima)
    if (is.null(names)) paste("site", k) else paste0("site '", names[[k]], "'")
}

# Each site's maxima through its fitted margins, F(y) = exp(-1 / frechet),
# against the uniform: the Kolmogorov-Smirnov statistic and p-value. The
# margins are estimated from these maxima (among others), so the p-values
# are conservative; a small one is a misfit all the same.
gevSiteTests <- function(fit) {
    u <- exp(-1 / frechet(fit))
    tests <- lapply(seq_len(ncol(u)), function(k) {
        present <- u[!is.na(u[, k]), k]
        if (length(present) < 2L) return(c(NA_real_, NA_real_))
        test <- suppressWarnings(stats::ks.test(present, "punif"))
        c(test$statistic[[1L]], test$p.value)
    })
    tests <- do.call(rbind, tests)
    data.frame(site = gevSiteNames(fit$design, fit$maxima), n = colSums(!is.na(u)),
               statistic = tests[, 1L], p.value = tests[, 2L],
               row.names = NULL, stringsAsFactors = FALSE)
}

# One row per site, the worst at the top, named on the axis, its p-value on
# a log scale; the 5% level and its Bonferroni correction for the number
# of sites as guides. Beyond maxNamedRows sites names would not be
# readable: the worst maxNamedRows are shown.
plotSiteTests <- function(tests) {
    nSites <- nrow(tests)
    tests <- tests[order(tests$p.value), ]
    shown <- min(nSites, maxNamedRows)
    tests <- tests[rev(seq_len(shown)), ]
    p <- pmax(tests$p.value, 1e-16)
    bonferroni <- 0.05 / nSites
    labelSize <- min(1, 25 / shown)
    # Room on the left for the longest name, a character about half a line.
    old <- par(mar = c(4, 1.5 + 0.55 * labelSize * max(nchar(tests$site)), 2, 1))
    on.exit(par(old))
    plot(p, seq_len(shown), log = "x", yaxt = "n", ylab = "",
         xlim = range(c(p, 1, bonferroni / 10), na.rm = TRUE),
         xlab = "Kolmogorov-Smirnov p-value against the fitted margin",
         main = if (shown == nSites) "Each site against its own margin" else
             paste("The", shown, "worst of", nSites, "sites against their margins"),
         pch = 19, col = ifelse(p < bonferroni, "firebrick",
                                ifelse(p < 0.05, "darkorange", "grey30")))
    graphics::axis(2, at = seq_len(shown), labels = tests$site, las = 1,
                   cex.axis = labelSize, tick = FALSE)
    abline(v = c(0.05, bonferroni), lty = c(3, 2), col = "grey40")
    legend("bottomleft", c("5%", paste0("5% / ", nSites, " sites")),
           lty = c(3, 2), col = "grey40", bty = "n", cex = 0.8)
}
maxNamedRows <- 40L

# Return levels of a fit with temporal terms are those of its first block.
blockTrendForPlot <- function(x) {
    lapply(x$design$temporal, function(m) m[1L, , drop = FALSE])
}
