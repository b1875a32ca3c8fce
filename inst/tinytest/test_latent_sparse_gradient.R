# The nearest-neighbour prior's analytic gradient and what it is built on:
# the selected inverse of a sparse Cholesky factor against solve(), each
# site's conditional regression and its range derivative against direct
# linear algebra and differences, Q's derivative against differences. The
# whole gradient of the sparse marginal is checked beside the dense one's
# (test_latent_gradient.R).
kb <- asNamespace("kestrelbanner")
# The native recursion on a factor's supernodes (super, pi, px, s, x, as
# Matrix's dCHMsuper holds them); a compressed-column L is one of one column
# per supernode.
recursion <- function(slots, rows, cols, threads = 1L)
    .Call(kb$X_selectedInverse$address, slots$super, slots$pi, slots$px, slots$s, slots$x,
          rows, cols, threads)
columnSupernodes <- function(L)
    list(super = seq.int(0L, ncol(L)), pi = L@p, px = L@p, s = L@i, x = L@x)
# The selected inverse at every entry of L's pattern, in its order.
selectedInverse <- function(L) {
    column <- rep.int(seq_len(ncol(L)), diff(L@p))
    recursion(columnSupernodes(L), L@i + 1L, column)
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

# Matrix's factor objects themselves, through latentSelectedInverse: the
# entries of H^-1 on H's pattern, read off Z through the permutation, the
# same for either triangle asked, against columns of H^-1, and the same to
# the bit on 1, 2, 3 and 5 threads. A supernodal factor is read in its own
# slots, a simplicial one as columns.
# The dense 400 x 400 matrix makes one supernode (w = 400, no rows below
# it), wide enough for L_JJ^-1 and Z_JJ to run on threads over several
# tiles; the arrow (two blocks of 300 joined to a separator of 1000;
# smaller blocks are merged into one supernode with the rest) gives a
# supernode whose 1000 rows below take Z_SS B on threads, under one of 14
# tiles; in the 20 x 20 x 20 grid (the 7-point stencil) the rows below
# some supernodes (450 to 500) lie in two or three others, whose parts of
# Z_SS are gathered on threads at once. Every size here leaves partial
# tiles and register blocks at the edges.
denseSpd <- function(n) {
    X <- matrix(stats::rnorm(n * n), n)
    Matrix::forceSymmetric(Matrix::Matrix(crossprod(X) / n + diag(n), sparse = TRUE))
}
# Positive definite by diagonal dominance, and cheap to make at 1600.
arrowSpd <- function(block, separator) {
    n <- 2L * block + separator
    A <- diag(2, n)
    for (b in 0:1) {
        at <- c(b * block + seq_len(block), 2L * block + seq_len(separator))
        M <- matrix(stats::runif(length(at)^2, -1, 1), length(at)) / length(at)
        A[at, at] <- A[at, at] + (M + t(M)) / 2
    }
    Matrix::forceSymmetric(methods::as(A, "CsparseMatrix"))
}
# The 7-point stencil on a k x k x k grid, diagonally dominant.
gridSpd <- function(k) {
    id <- array(seq_len(k^3), c(k, k, k))
    first <- c(id[-k, , ], id[, -k, ], id[, , -k])
    second <- c(id[-1L, , ], id[, -1L, ], id[, , -1L])
    Matrix::sparseMatrix(i = c(first, seq_len(k^3)), j = c(second, seq_len(k^3)),
                         x = c(rep(-1, length(first)), rep(6.5, k^3)), symmetric = TRUE)
}
# Columns of H^-1: solve() of the dense matrix up to 400 rows; beyond,
# where that takes seconds with the reference BLAS, Matrix's own solves
# with the factor.
inverseColumns <- function(H, factor, columns) {
    if (nrow(H) <= 400L) return(solve(as.matrix(H))[, columns, drop = FALSE])
    as.matrix(Matrix::solve(factor, diag(nrow(H))[, columns, drop = FALSE], system = "A"))
}
set.seed(14)
fixtures <- list(
    list(name = "sparse, supernodal", H = H, super = TRUE, class = "dCHMsuper"),
    list(name = "sparse, simplicial", H = H, super = FALSE, class = "dCHMsimpl"),
    list(name = "dense, one supernode", H = denseSpd(400L), super = TRUE, class = "dCHMsuper"),
    list(name = "arrow, supernodal", H = arrowSpd(300L, 1000L), super = TRUE,
         class = "dCHMsuper"),
    list(name = "grid, supernodal", H = gridSpd(20L), super = TRUE, class = "dCHMsuper"))
for (fixture in fixtures) {
    factor <- Matrix::Cholesky(fixture$H, perm = TRUE, LDL = FALSE, super = fixture$super)
    expect_true(methods::is(factor, fixture$class), info = fixture$name)
    lower <- methods::as(Matrix::tril(methods::as(fixture$H, "generalMatrix")), "CsparseMatrix")
    rows <- lower@i + 1L
    cols <- rep.int(seq_len(ncol(lower)), diff(lower@p))
    byThreads <- lapply(c(1L, 2L, 3L, 5L), function(threads)
        kb$latentSelectedInverse(factor, rows, cols, threads))
    for (other in byThreads[-1L])
        expect_identical(other, byThreads[[1L]], info = fixture$name)
    checked <- unique(round(seq(1, ncol(lower), length.out = 50L)))
    picked <- which(cols %in% checked)
    wanted <- inverseColumns(fixture$H, factor, checked)[
        cbind(rows[picked], match(cols[picked], checked))]
    expect_equal(byThreads[[1L]][picked], wanted, tolerance = 1e-12, info = fixture$name)
    expect_identical(kb$latentSelectedInverse(factor, cols[picked], rows[picked], 2L),
                     byThreads[[1L]][picked], info = fixture$name)
}
# The sizes above are what make the threaded steps run: a step goes on
# threads from 4e6 multiply-adds, the gather from 450 rows below.
expect_identical(diff(Matrix::Cholesky(fixtures[[3L]]$H, super = TRUE)@super), 400L)
arrow <- Matrix::Cholesky(fixtures[[4L]]$H, super = TRUE)
expect_true(max(diff(arrow@pi) - diff(arrow@super)) >= 1000L)
grid <- Matrix::Cholesky(fixtures[[5L]]$H, super = TRUE)
owner <- rep.int(seq_along(diff(grid@super)), diff(grid@super))
spanned <- vapply(seq_len(length(grid@super) - 1L), function(v) {
    below <- grid@s[seq.int(grid@pi[v] + 1L, grid@pi[v + 1L])][-seq_len(diff(grid@super)[v])]
    if (length(below) >= 450L) length(unique(owner[below + 1L])) else 0L
}, 0L)
expect_true(sum(spanned >= 2L) >= 2L)

# What the recursion refuses, before it starts or when the pattern is no
# factor's. The fixture: n = 3, columns 1-2 one supernode with rows 1-3
# (its block's upper entry stored as 0), column 3 another.
good <- list(super = c(0L, 2L, 3L), pi = c(0L, 3L, 4L), px = c(0L, 6L, 7L),
             s = c(0L, 1L, 2L, 2L), x = c(2, 0.5, 0.5, 0, 1.5, 0.3, 1.2))
Lgood <- matrix(c(2, 0.5, 0.5, 0, 1.5, 0.3, 0, 0, 1.2), 3)
expect_equal(recursion(good, c(1L, 2L, 3L, 3L), c(1L, 1L, 3L, 2L)),
             solve(tcrossprod(Lgood))[cbind(c(1, 2, 3, 3), c(1, 1, 3, 2))], tolerance = 1e-12)
malformed <- list(
    list(slots = list(super = as.double(good$super)), error = "'super'"),
    list(slots = list(super = 0L), error = "'super'"),
    list(slots = list(super = c(1L, 2L, 3L)), error = "must start at 0"),
    list(slots = list(super = c(0L, 2L, 2L)), error = "'super' must increase"),
    list(slots = list(super = c(0L, 2L, NA)), error = "'super' must increase"),
    list(slots = list(pi = c(0L, 3L)), error = "'pi'"),
    list(slots = list(pi = c(0L, 1L, 4L)), error = "'pi' must give supernode 1"),
    list(slots = list(pi = c(0L, 3L, NA)), error = "'pi' must give supernode 2"),
    list(slots = list(px = c(0L, 5L, 7L)), error = "'px' must give supernode 1"),
    list(slots = list(px = c(0L, 6L, 7L, 8L)), error = "'px'"),
    list(slots = list(s = good$s[-4L]), error = "'s' must have 4 elements"),
    list(slots = list(x = good$x[-7L]), error = "'x'"),
    list(slots = list(x = as.integer(good$x)), error = "'x'"),
    list(slots = list(s = c(1L, 0L, 2L, 2L)), error = "start with its own columns"),
    list(slots = list(s = c(0L, 1L, 3L, 2L)), error = "increase and lie below 3"),
    list(slots = list(s = c(0L, 1L, 1L, 2L)), error = "increase and lie below 3"),
    list(slots = list(x = replace(good$x, 5L, -1.5)), error = "diagonal entry 2 must be positive"),
    list(slots = list(x = replace(good$x, 7L, Inf)), error = "diagonal entry 3 must be positive"),
    list(slots = list(x = replace(good$x, 3L, NaN)), error = "finite (column 1)"))
for (case in malformed)
    expect_error(recursion(utils::modifyList(good, case$slots), 1L, 1L),
                 pattern = case$error, fixed = TRUE, info = case$error)
# The stored upper triangle of a supernode's block is never read.
expect_equal(recursion(utils::modifyList(good, list(x = replace(good$x, 4L, NaN))), 2L, 1L),
             solve(tcrossprod(Lgood))[2, 1], tolerance = 1e-12)
for (threads in list(0L, 1.5, NA_integer_, 1:2))
    expect_error(recursion(good, 1L, 1L, threads), "'threads'")
expect_error(recursion(good, 4L, 1L), "'rows' and 'cols' must lie in 1..3")
expect_error(recursion(good, NA_integer_, 1L), "'rows' and 'cols' must lie")
expect_error(recursion(good, 1:2, 1L), "one length")
expect_error(recursion(good, 1, 1L), "one length")
# Column 1 reaches rows 2 and 3 but column 2 lacks row 3: not closed; and
# an entry off the pattern cannot be asked for.
notClosed <- list(super = 0:3, pi = c(0L, 3L, 4L, 5L), px = c(0L, 3L, 4L, 5L),
                  s = c(0L, 1L, 2L, 1L, 2L), x = c(2, 0.5, 0.5, 2, 2))
expect_error(recursion(notClosed, 1L, 1L), "not closed")
expect_error(recursion(notClosed, 2L, 3L), "outside the pattern")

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
