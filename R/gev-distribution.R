# The GEV distribution in R: its distribution function, its quantile, the
# transform of unit Frechet values to GEV ones and the quantile's
# derivatives, each accurate through shape 0. With s = (y - mu) / sigma,
#   F(y)  = exp(-t),  t = (1 + xi s)^(-1 / xi),  log t = -log1p(xi s) / xi,
#   q(p)  = mu + sigma A(xi),  A(xi) = (y^-xi - 1) / xi = expm1(-xi log y) / xi,
#           y = -log p,
#   z to GEV: mu + sigma (z^xi - 1) / xi = mu + sigma expm1(xi log z) / xi,
# and every one tends to the Gumbel value as xi -> 0. Written as
# log1p(x) / x and expm1(x) / x times the Gumbel term, they keep every
# digit at any shape: the power form (1 + xi s)^(1 / xi) rounds 1 + xi s to
# 1 at |xi s| below 2^-53, and at a shape of 1e-17 maps every value to 1.
# These are the only GEV formulas of the R code: jointExceedance, simulate
# and returnLevel use them.

# log1p(x) / x and expm1(x) / x, 1 at x = 0 (their limit; both are exact
# and smooth there, so the branch is no switch between two formulas).
log1pRatio <- function(x) {
    out <- log1p(x) / x
    out[x == 0] <- 1
    out
}

expm1Ratio <- function(x) {
    out <- expm1(x) / x
    out[x == 0] <- 1
    out
}

# F(y), with 0 and 1 outside the support (1 + xi s <= 0 gives t = Inf
# below a positive shape's lower end, t = 0 above a negative shape's upper
# end).
gevCdf <- function(y, loc, scale, shape) {
    s <- (y - loc) / scale
    u <- pmax(shape * s, -1)
    exp(-exp(-s * log1pRatio(u)))
}

# |xi log y| below which the quantile leaves the library's power form:
# there pow(y, -xi), a number near 1, carries an error of up to 2^-52, and
# y^-xi - 1 = -xi log y + ... a relative error of up to 2^-52 / |xi log y|,
# which this bound holds below 1e-12. Above it the library's quantile is
# kept, to the bit.
quantilePowerBound <- 2^-52 / 1e-12

# The quantiles at prob (columns) of each location's parameters (rows).
gevQuantile <- function(prob, loc, scale, shape) {
    q <- .Call(X_gevQuantiles$address, prob, loc, scale, shape)
    logY <- log(-log(prob))
    # The locations that some period takes near: one pass over them, not
    # one per period, which a raster of ordinary shapes needs alone.
    reach <- quantilePowerBound / min(abs(logY))
    candidates <- which(abs(shape) < reach & scale > 0)
    for (k in seq_along(prob)) {
        u <- -shape[candidates] * logY[[k]]
        near <- abs(u) < quantilePowerBound
        rows <- candidates[near]
        q[rows, k] <- loc[rows] - scale[rows] * logY[[k]] * expm1Ratio(u[near])
    }
    q
}

# Unit Frechet z to GEV values (arrays of one shape, or parameters
# recycled over them).
gevFromFrechet <- function(z, loc, scale, shape) {
    logZ <- log(z)
    loc + scale * logZ * expm1Ratio(shape * logZ)
}

# dq/dsigma and dq/dxi of the quantile at y = -log(prob):
#   dq/dsigma = A(xi),   dq/dxi = sigma A'(xi),
#   A'(xi) = -(A(xi) + y^-xi log y) / xi,
# from their series in u = xi log y where that is small (A(0) = -log y,
# A'(0) = (log y)^2 / 2); the series' first omitted terms, u^3 / 24 and
# u^3 / 30, are below 1e-13 there. Outside it exp(-u) - 1 loses at most
# 2^-52 / 1e-4, about 2e-12, relative to expm1(-u), and keeps the standard
# errors to the bit of those computed before.
quantileDerivatives <- function(y, scale, shape) {
    logY <- log(y)
    u <- shape * logY
    small <- abs(u) < 1e-4
    a <- ifelse(small, -logY * (1 - u / 2 + u * u / 6),
                (exp(-u) - 1) / shape)
    aPrime <- ifelse(small, logY * logY * (1 / 2 - u / 3 + u * u / 8),
                     -(a + exp(-u) * logY) / shape)
    list(scale = a, shape = scale * aPrime)
}
