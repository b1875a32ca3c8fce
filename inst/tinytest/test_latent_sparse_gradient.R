# The nearest-neighbour prior's analytic gradient and what it is built on:
# the selected inverse of a sparse Cholesky factor against solve(), each
# site's conditional regression and its range derivative against direct
# linear algebra and differences, Q's derivative against differences. The
# whole gradient of the sparse marginal is checked beside the dense one's
# (test_latent_gradient.R).
kb <- asNamespace("kestrelbanner")
# The selected inverse at every entry of L's pattern, in its order.
selectedInverse <- function(L) {
    column <- rep.int(seq_len(ncol(L)), diff(L@p))
    .Call(kb$X_selectedInverse$address, L@p, L@i, L@x, L@i + 1L, column)
}
conditionals <- function(R, dR, counts)
    .Call(kb$X_vecchiaConditionals$address, R, dR, counts)

# ---- The selected inverse --------------------------------------------------
# Z = (L L')^-1 on L's pattern, for factors with fill (Matrix's simplicial
# and supernodal, whose pattern holds explicit zeros), a full one, a
# diagonal one and a single entry.
set.seed(11)
sparseSpd <- function(n, density) {
    A <- Matrix::rsparsematrix(n, n, density)
    Matrix::forceSymmetric(Matrix::crossprod(A) + Matrix::Diagonal(n, 2), uplo = "U")
}
onPattern <- function(L, full) {
    column <- rep.int(seq_len(ncol(L)), diff(L@p))
    full[cbind(L@i + 1L, column)]
}
H <- sparseSpd(60L, 0.05)
full <- matrix(c(4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2), 3)
factors <- list(
    simplicial = methods::as(Matrix::Cholesky(H, perm = TRUE, LDL = FALSE, super = FALSE),
                             "CsparseMatrix"),
    supernodal = methods::as(Matrix::Cholesky(H, perm = TRUE, LDL = FALSE, super = TRUE),
                             "CsparseMatrix"),
    full = methods::as(Matrix::Matrix(t(chol(full)), sparse = TRUE), "CsparseMatrix"),
    diagonal = methods::as(Matrix::Diagonal(4, c(1, 2, 0.5, 3)), "CsparseMatrix"),
    single = methods::as(Matrix::Matrix(matrix(0.25), sparse = TRUE), "CsparseMatrix"))
for (name in names(factors)) {
    L <- methods::as(methods::as(factors[[name]], "generalMatrix"), "CsparseMatrix")
    inverse <- solve(as.matrix(Matrix::tcrossprod(L)))
    expect_equal(selectedInverse(L), onPattern(L, inverse), tolerance = 1e-12, info = name)
}
# The matrix's own pattern lies inside the factor's: every entry of H^-1
# on H's pattern is read off Z through the permutation.
# Both triangles are asked for, as the gradient asks.
factor <- Matrix::Cholesky(H, perm = TRUE, LDL = FALSE, super = NA)
column <- rep.int(seq_len(ncol(H)), diff(H@p))
expect_equal(kb$latentSelectedInverse(factor, c(H@i + 1L, column), c(column, H@i + 1L)),
             rep(solve(as.matrix(H))[cbind(H@i + 1L, column)], 2L), tolerance = 1e-12)

# What the recursion refuses, before it starts or when the pattern is no
# factor's.
L <- methods::as(methods::as(factors$full, "generalMatrix"), "CsparseMatrix")
recursion <- function(p = L@p, i = L@i, x = L@x, rows = 1L, cols = 1L)
    .Call(kb$X_selectedInverse$address, p, i, x, rows, cols)
expect_error(recursion(p = as.double(L@p)), "'start'")
expect_error(recursion(x = L@x[-1L]), "'value'")
expect_error(recursion(i = rev(L@i)), "diagonal")
expect_error(recursion(x = replace(L@x, 1L, -1)), "positive")
expect_error(recursion(x = replace(L@x, 2L, NaN)), "finite")
expect_error(recursion(i = c(0L, 2L, 1L, 1L, 2L, 2L)), "increase")
expect_error(recursion(i = c(0L, 1L, 3L, 1L, 2L, 2L)), "increase")
expect_error(recursion(rows = 4L), "'rows' and 'cols' must lie in 1..3")
expect_error(recursion(rows = NA_integer_), "'rows' and 'cols' must lie")
expect_error(recursion(rows = 1:2), "one length")
# Column 1 reaches rows 2 and 3 but column 2 lacks row 3: not closed; and
# an entry off the pattern cannot be asked for.
notClosed <- list(p = c(0L, 3L, 4L, 5L), i = c(0L, 1L, 2L, 1L, 2L), x = c(2, 0.5, 0.5, 2, 2))
expect_error(recursion(notClosed$p, notClosed$i, notClosed$x), "not closed")
expect_error(recursion(notClosed$p, notClosed$i, notClosed$x, 2L, 3L), "outside the pattern")

# ---- Each site's conditional -----------------------------------------------
# b = R_NN^-1 R_N0 and d = 1 - R_0N b, with the derivatives of both for a
# given dR, at every count of neighbours from none to k (the rest of the
# packed matrix is junk that must not be read).
set.seed(12)
k <- 4L
m <- k + 1L
points <- matrix(stats::runif(2 * m), m)
R <- exp(-as.matrix(stats::dist(points)) / 0.4)
dR <- -R * log(R)
packed <- function(S) S[upper.tri(S, diag = TRUE)]
junk <- function(S, count) {
    keep <- seq_len(count + 1L)
    S[-keep, ] <- 99
    S[, -keep] <- 99
    S
}
counts <- 0:k
out <- conditionals(sapply(counts, function(c) packed(junk(R, c))),
                    sapply(counts, function(c) packed(junk(dR, c))), counts)
for (c in counts) {
    at <- 1L + seq_len(c)
    b <- if (c) unname(solve(R[at, at], R[at, 1L])) else double(0)
    db <- if (c) drop(unname(solve(R[at, at], dR[at, 1L] - dR[at, at] %*% b))) else double(0)
    expect_equal(out$b[, c + 1L], c(b, double(k - c)), tolerance = 1e-12, info = c)
    expect_equal(out$d[[c + 1L]], 1 - sum(R[1L, at] * b), tolerance = 1e-12, info = c)
    expect_equal(out$db[, c + 1L], c(db, double(k - c)), tolerance = 1e-12, info = c)
    expect_equal(out$dd[[c + 1L]],
                 -2 * sum(dR[1L, at] * b) + sum(b * (dR[at, at] %*% b)), tolerance = 1e-12,
                 info = c)
}
expect_identical(names(conditionals(matrix(packed(R)), NULL, k)), c("b", "d"))
# A singular neighbours' block gives no conditional variance, not an error.
twin <- R
twin[3L, ] <- twin[2L, ]
twin[, 3L] <- twin[, 2L]
expect_true(is.na(conditionals(matrix(packed(twin)), NULL, k)$d))
expect_error(conditionals(matrix(packed(R)), NULL, 5L), "'counts'")
expect_error(conditionals(matrix(packed(R)), NULL, 1), "'counts'")
expect_error(conditionals(matrix(packed(R))[-1L, , drop = FALSE], NULL, k), "rows")
expect_error(conditionals(matrix(packed(R)), matrix(0, 3, 1), k), "'derivatives'")
expect_error(conditionals(matrix(replace(packed(R), 2L, NA)), NULL, k), "finite")

# The correlation precision's derivative in the log range, G'dG + dG'G,
# and log|Q|'s, against central differences of latentVecchiaPrecision:
# the exponential's closed form and the differenced Whittle-Matern.
set.seed(13)
coords <- cbind(stats::runif(40), stats::runif(40))
structure <- kb$latentNeighbourStructure(coords, 6L)
for (smooth in c(0.5, 1.5)) {
    model <- kb$covarianceModel("whittleMatern", 2L, sill = 1, range = 0.3, smooth = smooth,
                                smooth2 = NULL)
    at <- function(range) {
        model$range <- range
        kb$latentVecchiaPrecision(model, structure)
    }
    here <- at(0.3)
    step <- 1e-4
    up <- at(0.3 * exp(step))
    down <- at(0.3 * exp(-step))
    dQ <- Matrix::crossprod(here$halfDerivative, here$half) +
        Matrix::crossprod(here$half, here$halfDerivative)
    expect_equal(as.matrix(dQ), as.matrix(up$precision - down$precision) / (2 * step),
                 tolerance = 1e-6, info = smooth)
    expect_equal(here$logDetDerivative, (up$logDet - down$logDet) / (2 * step),
                 tolerance = 1e-6, info = smooth)
}
