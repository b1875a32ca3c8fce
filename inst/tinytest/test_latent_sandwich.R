# The block sandwich of the latent-process GEV fit, CLIC, the summary and
# the classed warning of a search that stops short.
kb <- asNamespace("kestrelbanner")

drawProcess <- function(K) drop(crossprod(chol(K), stats::rnorm(nrow(K))))
exponentialCovariance <- function(coords, sill, range)
    sill * exp(-as.matrix(stats::dist(coords)) / range)

# 40 sites x 40 years, latent loc and log scale; each year's uniforms are
# independent across sites, or (shared > 0) with that probability a common
# draw of the year, which leaves every margin GEV and makes the sites of a
# year dependent given the processes.
set.seed(7)
n <- 40L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
loc <- 10 + drawProcess(exponentialCovariance(coords, 0.5, 0.3))
scale <- exp(log(2) + drawProcess(exponentialCovariance(coords, 0.04, 0.3)))
maximaOf <- function(shared, seed) {
    set.seed(seed)
    own <- matrix(stats::runif(40L * n), 40L)
    common <- matrix(stats::runif(40L), 40L, n)
    p <- ifelse(matrix(stats::runif(40L * n), 40L) < shared, common, own)
    sapply(seq_len(n), function(i) loc[i] + scale[i] * expm1(-0.1 * log(-log(p[, i]))) / 0.1)
}
independent <- gevLatentFit(maximaOf(0, 8), coords)
dependent <- gevLatentFit(maximaOf(0.6, 8), coords)

# Independent within years: the sandwich is the model-based covariance up
# to the noise of 40 years (measured ratios of standard errors 0.99-1.15),
# and CLIC's penalty near the 7 coefficients (8.0 measured), so CLIC and
# AIC nearly agree. Dependent: the trends' standard errors grow (2-3x
# measured for the log scale and the shape).
ratio <- function(fit) sqrt(diag(vcov(fit)) / diag(vcov(fit, type = "hessian")))
expect_true(all(ratio(independent) > 0.7 & ratio(independent) < 1.4),
            info = paste(format(ratio(independent)), collapse = " "))
expect_true(all(ratio(dependent)[c("logscale.(Intercept)", "shape.(Intercept)")] > 1.5),
            info = paste(format(ratio(dependent)), collapse = " "))
penalty <- function(fit) (CLIC(fit) + 2 * fit$logLik) / 2
expect_true(abs(penalty(independent) - 7) < 3, info = format(penalty(independent)))
expect_true(penalty(dependent) > penalty(independent) + 5,
            info = format(penalty(dependent)))
expect_equal(AIC(independent), -2 * independent$logLik + 2 * 7)
expect_equal(BIC(independent), -2 * independent$logLik + log(nobs(independent)) * 7)

v <- vcov(dependent)
expect_equal(v, t(v))
expect_equal(dimnames(v), list(names(coef(dependent)), names(coef(dependent))))
expect_true(all(eigen(v, symmetric = TRUE, only.values = TRUE)$values > 0))

# The sandwich's data part against a direct computation: M = D' W3 D with
# D the sites' parameters differenced through the re-solved mode, here for
# the location intercept alone (D is then the column 1 + du-hat/dbeta).
problem <- kb$latentProblem(maximaOf(0.6, 8),
                            dependent$design, 1:2, dependent$correlation,
                            names(coef(dependent)))
b <- coef(dependent)
h <- 1e-5
zAt <- function(beta) {
    at <- b
    at[["loc.(Intercept)"]] <- beta
    found <- kb$latentMarginal(problem, at)
    z <- found$model$trend
    z[, 1:2] <- z[, 1:2] + found$mode$u
    z
}
dz <- (zAt(b[[1]] + h) - zAt(b[[1]] - h)) / (2 * h)
z <- zAt(b[[1]])
d <- .Call(kb$X_gevSiteDerivatives$address, maximaOf(0.6, 8), z[, 1], z[, 2], z[, 3])
W3 <- -d$hessian[, c(1, 2, 3, 2, 4, 5, 3, 5, 6)]
direct <- sum(vapply(seq_len(n), function(i)
    drop(dz[i, ] %*% matrix(W3[i, ], 3) %*% dz[i, ]), 0))
expect_equal(dependent$sandwich$M[1, 1], direct, tolerance = 1e-4)
# J from each year's gradient in the sites' parameters, the same direction.
years <- vapply(seq_len(40L), function(t) {
    e <- .Call(kb$X_gevSiteDerivatives$address, maximaOf(0.6, 8)[t, , drop = FALSE],
               z[, 1], z[, 2], z[, 3])
    sum(e$gradient * dz)
}, 0)
expect_equal(dependent$sandwich$J[1, 1], sum(years^2), tolerance = 1e-4)

# ---- Summary ---------------------------------------------------------------
s <- summary(dependent)
expect_inherits(s, "summary.gevLatentFit")
expect_equal(s$coefficients[, "Std. Error"], sqrt(diag(vcov(dependent))))
expect_equal(s$CLIC, CLIC(dependent))
printed <- capture.output(print(s))
expect_true(any(grepl("block sandwich", printed)))
expect_true(any(grepl("CLIC", printed)))
expect_true(any(grepl("converged", printed)))
# A held coefficient has no standard error.
held <- gevLatentFit(maximaOf(0, 8), coords, latent = "loc",
                     fixed = list(loc.range = 0.3))
heldTable <- summary(held)$coefficients
expect_true(is.na(heldTable["loc.range", "Std. Error"]))
expect_true(all(is.finite(heldTable[c("loc.(Intercept)", "loc.sill"), "Std. Error"])))

# Without the information matrix there is nothing to sandwich.
bare <- gevLatentFit(maximaOf(0, 8), coords, latent = "loc",
                     control = list(hessian = FALSE))
expect_error(vcov(bare), pattern = "control = list(hessian = TRUE)", fixed = TRUE)
expect_error(CLIC(bare), pattern = "control = list(hessian = TRUE)", fixed = TRUE)

# ---- A search that stops short ---------------------------------------------
caught <- tryCatch(gevLatentFit(maximaOf(0, 8), coords, latent = "loc",
                                control = list(iter.max = 1, hessian = FALSE)),
                   kestrelbannerConvergenceWarning = function(w) w)
expect_inherits(caught, c("kestrelbannerConvergenceWarning", "warning", "condition"))
expect_true(grepl("did not converge", conditionMessage(caught)))
expect_true(caught$convergence != 0L)
short <- suppressWarnings(gevLatentFit(maximaOf(0, 8), coords, latent = "loc",
                                       control = list(iter.max = 1, hessian = FALSE)))
expect_true(short$convergence != 0L)
expect_true(any(grepl("Not converged", capture.output(print(short)))))
