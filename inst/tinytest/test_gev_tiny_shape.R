# GEV margins at tiny non-zero shapes. The library's transforms
# and quantile raised 1 + shape (y - loc) / scale to the power 1 / shape, and
# below a shape of about 1e-8 that sum rounds to 1: every maximum mapped to
# 1, the log-likelihood at one site with 50 blocks was -100.2 at a shape of
# 1e-17 against -128.5 at 0, and the 100-year level 21.5 against 38.5. Near
# 0 they now take log1p / expm1 forms, continuous through shape 0.
kb <- asNamespace("kestrelbanner")

set.seed(22)
nBlocks <- 50L
coords <- cbind(x = 0.5, y = 0.5)
maxima <- matrix(20 + 3 * -log(-log(runif(nBlocks))), nBlocks, 1L)  # Gumbel(20, 3)
design <- kb$gevDesign(coords, nBlocks = nBlocks)

relative <- function(a, b) abs(a - b) / abs(b)

# ---- The independence log-likelihood -------------------------------------------
logLikAt <- function(shape)
    kb$gevLogLikelihood(maxima, design, c(20, 3, shape))$value
gumbel <- logLikAt(0)
expect_true(is.finite(gumbel))
for (shape in c(1e-17, -1e-17, 1e-13, -1e-13))
    expect_true(relative(logLikAt(shape), gumbel) < 1e-9, info = paste("shape", shape))
for (shape in c(1e-10, -1e-10))
    expect_true(relative(logLikAt(shape), gumbel) < 1e-7, info = paste("shape", shape))
# The Gumbel value itself, written out.
w <- (maxima - 20) / 3
expect_equal(gumbel, sum(-log(3) - w - exp(-w)), tolerance = 1e-13)

# ---- Return levels ----------------------------------------------------------
# A fit's coefficients replaced by the parameters at hand: returnLevel then
# gives the library's quantiles at them.
fit <- gevFit(maxima, coords)
levelsAt <- function(shape) {
    fit$coefficients[] <- c(20, 3, shape)
    returnLevel(fit, c(2, 10, 100))
}
gumbelLevels <- levelsAt(0)
expect_equal(as.vector(gumbelLevels), 20 - 3 * log(-log(1 - 1 / c(2, 10, 100))),
             tolerance = 1e-14)
for (shape in c(1e-17, -1e-17, 1e-13, -1e-13))
    expect_true(all(relative(levelsAt(shape), gumbelLevels) < 1e-9),
                info = paste("shape", shape))
for (shape in c(1e-10, -1e-10))
    expect_true(all(relative(levelsAt(shape), gumbelLevels) < 1e-7),
                info = paste("shape", shape))
# Through the layer's entry too, at a shape of 1e-300 the zero-shape level to
# the bit.
quantiles <- function(shape)
    .Call(kb$X_gevQuantiles$address, 1 - 1 / c(2, 10, 100), 20, 3, shape)
expect_identical(quantiles(1e-300), quantiles(0))
expect_identical(quantiles(-1e-300), quantiles(0))
