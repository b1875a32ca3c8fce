# The dense Laplace marginal's analytic gradient in the trend coefficients,
# log sills and log ranges against central differences of the marginal
# itself: with one, two and three latent processes, trends on a covariate,
# the exponential's closed-form range derivative and the differenced one of
# other correlation models. The differences' own error at the step 1e-4 is
# about 1e-7 of the largest component (the shape's, whose third derivative
# is large); the tolerance is set above it.
kb <- asNamespace("kestrelbanner")

set.seed(3)
n <- 25L
nBlocks <- 40L
coords <- cbind(x = stats::runif(n), y = stats::runif(n))
field <- drop(crossprod(chol(exp(-as.matrix(stats::dist(coords)) / 0.3)), stats::rnorm(n)))
maxima <- sapply(seq_len(n), function(i)
    10 + field[i] + 2 * expm1(-0.1 * log(-log(stats::runif(nBlocks)))) / 0.1)
data <- data.frame(elev = coords[, 1])

marginalProblem <- function(latent, correlation, smooth) {
    design <- kb$gevDesign(coords, ~ elev, ~ elev, ~ 1, data, nBlocks = nBlocks)
    latent <- kb$latentParameters(latent)
    names <- kb$latentCoefficientNames(design, latent)
    theta <- kb$latentStart(maxima, coords, design, latent, NULL, names,
                            list(loc = ~ elev, scale = ~ elev, shape = ~ 1, data = data))
    if ("shape.sill" %in% names) theta[["shape.sill"]] <- 1e-4
    problem <- kb$latentProblem(maxima, design, latent,
                                kb$latentCorrelation(correlation, smooth, 2L), names)
    list(problem = problem, theta = theta)
}

centralDifferences <- function(problem, theta, step = 1e-4) {
    logged <- grepl("\\.(sill|range)$", names(theta))
    vapply(seq_along(theta), function(k) {
        up <- theta
        down <- theta
        if (logged[[k]]) {
            up[[k]] <- theta[[k]] * exp(step)
            down[[k]] <- theta[[k]] * exp(-step)
        } else {
            up[[k]] <- theta[[k]] + step
            down[[k]] <- theta[[k]] - step
        }
        (kb$latentMarginal(problem, up)$value - kb$latentMarginal(problem, down)$value) /
            (2 * step)
    }, 0)
}

cases <- list(
    list(latent = c("loc", "scale"), correlation = "whittleMatern", smooth = 0.5),
    list(latent = c("loc", "scale", "shape"), correlation = "whittleMatern", smooth = 1.5),
    list(latent = "scale", correlation = "cauchy", smooth = 1))
for (case in cases) {
    at <- marginalProblem(case$latent, case$correlation, case$smooth)
    found <- kb$latentMarginal(at$problem, at$theta)
    expect_true(is.finite(found$value), info = paste(case$latent, collapse = "+"))
    analytic <- kb$latentMarginalGradient(at$problem, at$theta, found)
    numeric <- centralDifferences(at$problem, at$theta)
    expect_equal(names(analytic), names(at$theta))
    expect_equal(unname(analytic), numeric, tolerance = 2e-6, scale = max(abs(numeric)),
                 info = paste(case$latent, collapse = "+"))
    # Each component on its own, so that a small one cannot hide in the
    # largest's tolerance.
    expect_true(all(abs(analytic - numeric) <= 1e-5 * pmax(1, abs(numeric))),
                info = paste(case$latent, collapse = "+"))
}

# At the fit's estimates the gradient vanishes: nlminb stopped on it.
at <- marginalProblem(c("loc", "scale"), "whittleMatern", 0.5)
fit <- kestrelbanner::gevLatentFit(maxima, coords, loc = ~ elev, scale = ~ elev, data = data,
                                   smooth = 0.5, control = list(hessian = FALSE))
theta <- coef(fit)
found <- kb$latentMarginal(at$problem, theta)
gradient <- kb$latentMarginalGradient(at$problem, theta, found)
expect_equal(fit$convergence, 0L)
expect_true(max(abs(gradient)) < 1e-3)
