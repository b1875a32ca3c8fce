# The GEV margin routines as R reaches them through the test shim, against
# the GEV quantile, distribution function and density written in plain R.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: margins.R <kestrelbanner.so> <kestrelbanner_testshim.so>")
dyn.load(args[[1L]])
dyn.load(args[[2L]])

check <- function(ok, what) {
  if (!isTRUE(ok)) stop("margins: ", what, call. = FALSE)
}

kbGev <- function(prob, locs, scales, shapes) {
  n <- length(locs)
  .C("kb_gev", as.double(prob), as.integer(n), as.double(locs), as.double(scales),
     as.double(shapes), q = double(n), NAOK = TRUE, PACKAGE = "kestrelbanner_testshim")$q
}

# data is nObs x nSites; returns the two outputs by role and the status.
kbTransform <- function(entry, data, locs, scales, shapes) {
  r <- .C(entry, as.double(data), as.integer(nrow(data)), as.integer(ncol(data)),
          as.double(locs), as.double(scales), as.double(shapes),
          a = double(length(data)), b = double(length(data)), status = 0,
          NAOK = TRUE, PACKAGE = "kestrelbanner_testshim")
  r[c("a", "b", "status")]
}

qgevR <- function(p, loc, scale, shape) {
  n <- max(length(p), length(shape))
  p <- rep_len(p, n); loc <- rep_len(loc, n); scale <- rep_len(scale, n); shape <- rep_len(shape, n)
  ifelse(shape == 0, loc - scale * log(-log(p)), loc + scale * ((-log(p))^(-shape) - 1) / shape)
}

# ---- Quantiles ----------------------------------------------------------
probs <- c(0.001, 0.05, 0.5, 0.95, 0.999)
locs <- c(-2, 0, 10, 3.5, 1)
scales <- c(0.5, 1, 2, 3, 0.1)
shapes <- c(-0.45, 0, 0.5, 0.2, -0)
for (p in probs) {
  check(isTRUE(all.equal(kbGev(p, locs, scales, shapes), qgevR(p, locs, scales, shapes),
                         tolerance = 1e-13)),
        sprintf("gev matches the closed form at prob %g", p))
}
q <- kbGev(0.5, c(10, NA, 10, 10, NaN), c(2, 2, 0, -1, 2), c(0.5, 0.5, 0.5, 0.5, 0.5))
check(!is.na(q[1L]) && all(is.na(q[2:4])) && !any(is.nan(q[2:4])) && is.nan(q[5L]),
      "gev gives NA for an NA parameter or a scale <= 0, NaN for a NaN")

# ---- Transformations ----------------------------------------------------
set.seed(3)
nObs <- 40L
siteLocs <- c(1, -0.5, 2, 0)
siteScales <- c(0.7, 1.3, 2, 1)
siteShapes <- c(0.3, -0.2, 0, 0.05)
u <- matrix(runif(nObs * length(siteLocs), 0.02, 0.98), nObs)
data <- sapply(seq_along(siteLocs), function(i) qgevR(u[, i], siteLocs[i], siteScales[i], siteShapes[i]))

z <- sweep(sweep(data, 2, siteLocs), 2, siteScales, "/")
shapeOf <- matrix(siteShapes, nObs, length(siteShapes), byrow = TRUE)
scaleOf <- matrix(siteScales, nObs, length(siteScales), byrow = TRUE)
t <- ifelse(shapeOf == 0, exp(-z), (1 + shapeOf * z)^(-1 / shapeOf))  # -log F
logDensR <- -log(scaleOf) + ifelse(shapeOf == 0, -z, -(1 / shapeOf + 1) * log(1 + shapeOf * z)) - t

f <- kbTransform("kb_gev2frech", data, siteLocs, siteScales, siteShapes)
check(f$status == 0, "gev2frech accepts data inside the support")
check(isTRUE(all.equal(f$b, as.vector(1 / t), tolerance = 1e-12)),
      "gev2frech gives the unit Frechet value 1 / -log F")
# The log-Jacobian is the log-density less the unit Frechet log-density.
frechLogDens <- -2 * log(1 / t) - t
check(isTRUE(all.equal(f$a, as.vector(logDensR - frechLogDens), tolerance = 1e-10)),
      "gev2frech's log-Jacobian is the GEV log-density less the Frechet one")

g <- kbTransform("kb_gev2unif", data, siteLocs, siteScales, siteShapes)
check(g$status == 0, "gev2unif accepts data inside the support")
check(isTRUE(all.equal(g$a, as.vector(u), tolerance = 1e-12)),
      "gev2unif gives back the probabilities the data were drawn at")
check(isTRUE(all.equal(g$b, as.vector(logDensR), tolerance = 1e-12)),
      "gev2unif gives the GEV log-density")

withNA <- data
withNA[2L, 1L] <- NA
withNA[3L, 1L] <- NaN
f <- kbTransform("kb_gev2frech", withNA, siteLocs, siteScales, siteShapes)
g <- kbTransform("kb_gev2unif", withNA, siteLocs, siteScales, siteShapes)
check(is.na(f$b[2L]) && !is.nan(f$b[2L]) && is.nan(f$b[3L]) && f$status == 0,
      "gev2frech writes NA for NA data and lets NaN run through")
# R's is.na holds for NA and NaN alike; which of the two comes out of the
# arithmetic on NA is the processor's affair.
check(all(is.na(c(g$a[2:3], g$b[2:3]))) && !anyNA(g$a[-(2:3)]) && g$status == 0,
      "gev2unif lets NA and NaN data run through its formulas")

below <- data
below[5L, 1L] <- siteLocs[1L] - 2 * siteScales[1L] / siteShapes[1L]  # z = -1
f <- kbTransform("kb_gev2frech", below, siteLocs, siteScales, siteShapes)
check(f$status == -1e15 && isTRUE(all.equal(f$b[5L], -1)) && all(f$b[6:length(f$b)] == 0),
      "gev2frech stops at the first observation below the support")

cat("margins: all checks passed\n")
