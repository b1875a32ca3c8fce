# The Laplace marginal's analytic gradient in the trend coefficients, log
# sills and log ranges against central differences of the marginal itself,
# under the dense prior and the nearest-neighbour one: with one, two and
# three latent processes, trends on a covariate, the exponential's
# closed-form range derivative and the differenced one of other correlation
# models. The differences' own error at the step 1e-4 is about 1e-7 of the
# largest component (the shape's, whose third derivative is large); the
# tolerance is set above it. The nearest-neighbour problem has k well below
# its sites, so that Q is no dense inverse.
kb <- asNamespace("kestrelbanner")

# Maxima at n sites with a location field of range 0.3, the same draws for
# a given n and nBlocks.
fixture <- function(n, nBlocks) {
    set.seed(3)
    coords <- cbind(x = stats::runif(n), y = stats::runif(n))
    field <- drop(crossprod(chol(exp(-as.matrix(stats::dist(coords)) / 0.3)),
                            stats::rnorm(n)))
    maxima <- sapply(seq_len(n), function(i)
        10 + field[i] + 2 * expm1(-0.1 * log(-log(stats::runif(nBlocks)))) / 0.1)
    list(coords = coords, maxima = maxima, nBlocks = nBlocks,
         data = data.frame(elev = coords[, 1]))
}
priors <- list(dense = list(data = fixture(25L, 40L), neighbours = 0L),
               nearestNeighbour = list(data = fixture(60L, 30L), neighbours = 8L))

marginalProblem <- function(prior, latent, correlation, smooth) {
    d <- prior$data
    design <- kb$gevDesign(d$coords, ~ elev, ~ elev, ~ 1, d$data, nBlocks = d$nBlocks)
    latent <- kb$latentParameters(latent)
    names <- kb$latentCoefficientNames(design, latent)
    theta <- kb$latentStart(d$maxima, d$coords, design, latent, NULL, names,
                            list(loc = ~ elev, scale = ~ elev, shape = ~ 1, data = d$data))
    if ("shape.sill" %in% names) theta[["shape.sill"]] <- 1e-4
    problem <- kb$latentProblem(d$maxima, design, latent,
                                kb$latentCorrelation(correlation, smooth, 2L), names,
                                prior$neighbours)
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
for (prior in names(priors)) for (case in cases) {
    label <- paste(prior, paste(case$latent, collapse = "+"))
    at <- marginalProblem(priors[[prior]], case$latent, case$correlation, case$smooth)
    found <- kb$latentMarginal(at$problem, at$theta)
    expect_true(is.finite(found$value), info = label)
    analytic <- kb$latentMarginalGradient(at$problem, at$theta, found)
    numeric <- centralDifferences(at$problem, at$theta)
    expect_equal(names(analytic), names(at$theta))
    expect_equal(unname(analytic), numeric, tolerance = 2e-6, scale = max(abs(numeric)),
                 info = label)
    # Each component on its own, so that a small one cannot hide in the
    # largest's tolerance.
    expect_true(all(abs(analytic - numeric) <= 1e-5 * pmax(1, abs(numeric))), info = label)
}

# At a fit's estimates the gradient vanishes: nlminb stopped on it. Under
# the nearest-neighbour prior its information matrix, differenced from the
# gradient, is positive definite too.
for (prior in names(priors)) {
    d <- priors[[prior]]$data
    at <- marginalProblem(priors[[prior]], c("loc", "scale"), "whittleMatern", 0.5)
    control <- if (prior == "dense") list(hessian = FALSE) else
        list(neighbours = priors[[prior]]$neighbours)
    fit <- kestrelbanner::gevLatentFit(d$maxima, d$coords, loc = ~ elev, scale = ~ elev,
                                       data = d$data, smooth = 0.5, control = control)
    found <- kb$latentMarginal(at$problem, coef(fit))
    gradient <- kb$latentMarginalGradient(at$problem, coef(fit), found)
    expect_equal(fit$convergence, 0L, info = prior)
    expect_true(max(abs(gradient)) < 1e-3, info = prior)
    if (prior != "dense")
        expect_true(all(eigen(fit$information, symmetric = TRUE,
                              only.values = TRUE)$values > 0))
}
