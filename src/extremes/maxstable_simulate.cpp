// Exact simulation of max-stable fields on unit Frechet margins by extremal
// functions (Dombry, Engelke and Oesting 2016). For each site j in turn,
// Poisson points zeta = 1 / (E_1 + E_2 + ...) are drawn while zeta > Z_j,
// each with a spectral function Y seen from site j (Y_j = 1); zeta Y enters
// Z = max(Z, zeta Y) unless it reaches Z at an earlier site, where it was
// already accounted for.
//
// Spectral functions, from a Gaussian candidate W (R/maxstable-simulate.R
// forms the factor and the N x N constants D):
//   Husler-Reiss   Y_k = exp(W_k - W_j - D_kj), D the semivariogram:
//     brownResnick   W = (0, U' g), U the (N - 1)-square Cholesky factor of
//                    the covariance of W(s) - W(s_1);
//     geometric      W = U' g, U sqrt(sigma2) times the correlation's factor;
//     smith          W = P g, P the N x d matrix x L^-T (Sigma = L L');
//   schlather      Y_k = max(0, D_kj + (W_k - D_kj W_j) / sqrt(C)), D the
//                  correlation matrix, W = U' g, C chi-squared on 2 degrees
//                  of freedom (2 E).
// g is a standard normal vector of the factor's columns.
//
// Field k draws from its own streams (random_streams.h), keyed by the call's
// seed: candidate c takes normals c m, ..., c m + m - 1 of the normal stream,
// Schlather's C is exponential c of the chi-squared stream, and the Poisson
// points take the exponentials of the Poisson stream in order. A field is
// therefore a function of the seed and k alone: of neither the thread that
// computes it nor the batch size. Candidates are formed in batches of B
// (one pass over U for B of them); every W_i is summed in the order
// l = 0, 1, ..., i whatever B, so the batch changes no bit, and a batch's
// unused candidates are dropped with the field.
//
// The triangular product is written here rather than left to the BLAS: it
// runs in the worker threads, where it must be the same arithmetic on any
// machine and thread count, and at B = 64 it is as fast as the reference
// BLAS's dtrmm (bench/maxstable.R).
//
// Threads: fields k = t, t + T, t + 2T, ... go to worker t, each writing row
// k of the result; the workers touch no R object but the result's memory and
// call no R API. The main thread polls for an interrupt between waits and,
// on one, stops the workers after their current site and raises the error
// once they are joined.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "extremes/entries.h"
#include "extremes/random_streams.h"
#include "extremes/sexp_checks.h"

namespace {

using kbx::RandomStream;
using kbx::StreamTag;

enum class Spectral { brownResnick, geometric, smith, schlather };

struct FieldModel {
  Spectral kind;
  int nSites;                // N
  int nNormals;              // m: the factor's columns, the length of g
  const double *factor;      // m x m upper triangle (P: N x d for smith)
  const double *dependence;  // N x N: the semivariogram or the correlation
  int batch;                 // B
};

// Per-worker scratch, allocated on the main thread.
struct Scratch {
  double *g;     // m x B, candidate b's normals in column b of a row-major array
  double *w;     // N x B, candidate b's W in w[b N .. b N + N - 1]
  double *chi;   // B
  double *z;     // N, the field being built
};

// W = U' g for the batch: W_i = sum over l <= i of U_li g_l, in that order.
// Eight candidates at a time, held in registers over the column of U.
void triangularBatch(const double *u, int m, const double *g, int batch, double *w,
                     std::size_t wStride, int wOffset) {
  constexpr int kLanes = 8;
  for (int i = 0; i < m; ++i) {
    const double *col = u + static_cast<std::size_t>(i) * m;
    int b = 0;
    for (; b + kLanes <= batch; b += kLanes) {
      double acc[kLanes];
      for (int q = 0; q < kLanes; ++q) acc[q] = col[0] * g[b + q];
      for (int l = 1; l <= i; ++l) {
        const double ul = col[l];
        const double *gl = g + static_cast<std::size_t>(l) * batch + b;
        for (int q = 0; q < kLanes; ++q) acc[q] += ul * gl[q];
      }
      for (int q = 0; q < kLanes; ++q) w[(b + q) * wStride + wOffset + i] = acc[q];
    }
    for (; b < batch; ++b) {
      double acc = col[0] * g[b];
      for (int l = 1; l <= i; ++l) acc += col[l] * g[static_cast<std::size_t>(l) * batch + b];
      w[b * wStride + wOffset + i] = acc;
    }
  }
}

// W = P g for the batch (smith), summed over l = 0, ..., d - 1.
void linearBatch(const double *p, int nSites, int d, const double *g, int batch, double *w) {
  for (int b = 0; b < batch; ++b)
    for (int i = 0; i < nSites; ++i) {
      double acc = p[i] * g[b];
      for (int l = 1; l < d; ++l)
        acc += p[i + static_cast<std::size_t>(l) * nSites] * g[static_cast<std::size_t>(l) * batch + b];
      w[static_cast<std::size_t>(b) * nSites + i] = acc;
    }
}

// The candidates first, ..., first + B - 1 of a field into the scratch.
void formBatch(const FieldModel &mod, const RandomStream &normals, const RandomStream &chi,
               std::uint64_t first, const Scratch &s) {
  const int m = mod.nNormals;
  const int B = mod.batch;
  const std::size_t N = static_cast<std::size_t>(mod.nSites);
  for (int b = 0; b < B; ++b) {
    // Column b's normals land first in w's row b, then move to g's column b.
    double *row = s.w + b * N;
    normals.normals((first + b) * static_cast<std::uint64_t>(m), m, row);
    for (int l = 0; l < m; ++l) s.g[static_cast<std::size_t>(l) * B + b] = row[l];
    if (mod.kind == Spectral::schlather) s.chi[b] = 2.0 * chi.exponential(first + b);
  }
  switch (mod.kind) {
    case Spectral::brownResnick:
      triangularBatch(mod.factor, m, s.g, B, s.w, N, 1);
      for (int b = 0; b < B; ++b) s.w[b * N] = 0.0;
      break;
    case Spectral::geometric:
    case Spectral::schlather:
      triangularBatch(mod.factor, m, s.g, B, s.w, N, 0);
      break;
    case Spectral::smith:
      linearBatch(mod.factor, mod.nSites, m, s.g, B, s.w);
      break;
  }
}

// zeta Y_k of candidate W seen from site j.
inline double pointValue(const FieldModel &mod, const double *w, double chi, int j, int k,
                         double zeta) {
  const double d = mod.dependence[k + static_cast<std::size_t>(j) * mod.nSites];
  if (mod.kind == Spectral::schlather) {
    const double t = d + (w[k] - d * w[j]) / std::sqrt(chi);
    return zeta * (t > 0.0 ? t : 0.0);
  }
  return zeta * std::exp(w[k] - w[j] - d);
}

// Field k into s.z; false when stopped before the end.
bool simulateField(const FieldModel &mod, kbx::PhiloxKey key, std::uint32_t k, const Scratch &s,
                   const std::atomic<bool> &stop) {
  const RandomStream normals(key, k, StreamTag::normals);
  const RandomStream chi(key, k, StreamTag::chiSquared);
  const RandomStream poisson(key, k, StreamTag::poisson);
  const int N = mod.nSites;
  std::fill(s.z, s.z + N, 0.0);
  std::uint64_t nextPoint = 0;
  std::uint64_t nextCandidate = 0;
  const std::uint64_t B = static_cast<std::uint64_t>(mod.batch);
  for (int j = 0; j < N; ++j) {
    if (stop.load(std::memory_order_relaxed)) return false;
    double e = poisson.exponential(nextPoint++);
    double zeta = 1.0 / e;
    while (zeta > s.z[j]) {
      const std::uint64_t inBatch = nextCandidate % B;
      if (inBatch == 0) formBatch(mod, normals, chi, nextCandidate, s);
      ++nextCandidate;
      const double *w = s.w + inBatch * N;
      const double c = mod.kind == Spectral::schlather ? s.chi[inBatch] : 0.0;
      bool accepted = true;
      for (int i = 0; i < j && accepted; ++i) accepted = pointValue(mod, w, c, j, i, zeta) < s.z[i];
      if (accepted)
        for (int i = 0; i < N; ++i) {
          const double y = pointValue(mod, w, c, j, i, zeta);
          if (y > s.z[i]) s.z[i] = y;
        }
      e += poisson.exponential(nextPoint++);
      zeta = 1.0 / e;
    }
  }
  return true;
}

struct Workers {
  const FieldModel *model;
  kbx::PhiloxKey key;
  int nFields;
  int nThreads;
  double *out;  // nFields x N, column-major
  const Scratch *scratch;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;
};

void workerLoop(Workers *w, int t) {
  const int N = w->model->nSites;
  const Scratch &s = w->scratch[t];
  for (int k = t; k < w->nFields; k += w->nThreads) {
    if (!simulateField(*w->model, w->key, static_cast<std::uint32_t>(k), s, w->stop)) break;
    for (int i = 0; i < N; ++i)
      w->out[k + static_cast<std::size_t>(i) * w->nFields] = s.z[i];
  }
  std::lock_guard<std::mutex> lock(w->mutex);
  --w->running;
  w->finished.notify_all();
}

void checkInterrupt(void *) { R_CheckUserInterrupt(); }

enum class RunStatus { done, interrupted, noThreads };

// Runs the workers to the end or to an interrupt. Owns every C++ object of
// the threaded part, all gone before the caller may raise an R error.
RunStatus runWorkers(Workers &w) {
  std::vector<std::thread> pool;
  RunStatus status = RunStatus::done;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.running = w.nThreads;
  }
  try {
    pool.reserve(static_cast<std::size_t>(w.nThreads));
    for (int t = 0; t < w.nThreads; ++t) pool.emplace_back(workerLoop, &w, t);
  } catch (const std::exception &) {
    w.stop.store(true);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.running -= w.nThreads - static_cast<int>(pool.size());
    status = RunStatus::noThreads;
  }
  std::unique_lock<std::mutex> lock(w.mutex);
  while (w.running > 0) {
    w.finished.wait_for(lock, std::chrono::milliseconds(100));
    if (w.running == 0 || status != RunStatus::done) continue;
    lock.unlock();
    // R_ToplevelExec returns FALSE where R_CheckUserInterrupt would jump.
    if (!R_ToplevelExec(checkInterrupt, nullptr)) {
      w.stop.store(true);
      status = RunStatus::interrupted;
    }
    lock.lock();
  }
  lock.unlock();
  for (std::thread &th : pool) th.join();
  return status;
}

Spectral spectralKind(SEXP model) {
  if (TYPEOF(model) != STRSXP || XLENGTH(model) != 1 || STRING_ELT(model, 0) == NA_STRING)
    Rf_error("'model' must be one model name");
  const char *name = CHAR(STRING_ELT(model, 0));
  if (std::strcmp(name, "brownResnick") == 0) return Spectral::brownResnick;
  if (std::strcmp(name, "geometric") == 0) return Spectral::geometric;
  if (std::strcmp(name, "smith") == 0) return Spectral::smith;
  if (std::strcmp(name, "schlather") == 0) return Spectral::schlather;
  Rf_error("unknown model '%s'; the models are 'brownResnick', 'geometric', 'smith', "
           "'schlather'", name);
}

// A 32-bit word held in a double: a whole number in [0, 2^32).
std::uint32_t seedWord(double x) {
  if (!(x >= 0.0 && x < 4294967296.0) || x != std::floor(x))
    Rf_error("'seed' must hold two whole numbers in [0, 2^32)");
  return static_cast<std::uint32_t>(x);
}

}  // namespace

// .Call entry: n fields at the N sites of the N x N `dependence` as an
// n x N matrix (see the top of the file for the model's factor). `seed` is
// two 32-bit words (doubles), the generator's key; `batch` candidates are
// formed at a time; `threads` workers share the fields.
extern "C" SEXP kbx_maxStableSimulate(SEXP n, SEXP model, SEXP factor, SEXP dependence,
                                      SEXP seed, SEXP batch, SEXP threads) {
  using namespace kbx;
  const int nFields = intScalar(n, "n");
  if (nFields < 1) Rf_error("'n' must be at least 1");
  const Spectral kind = spectralKind(model);
  const MatrixShape dep = realMatrix(dependence, "dependence");
  if (dep.rows != dep.cols || dep.rows < 2)
    Rf_error("'dependence' must be a square matrix of at least two sites");
  const int N = dep.rows;
  const MatrixShape f = realMatrix(factor, "factor");
  int nNormals = 0;
  switch (kind) {
    case Spectral::brownResnick:
      if (f.rows != N - 1 || f.cols != N - 1)
        Rf_error("'factor' must be %d x %d for model 'brownResnick'", N - 1, N - 1);
      nNormals = N - 1;
      break;
    case Spectral::geometric:
    case Spectral::schlather:
      if (f.rows != N || f.cols != N) Rf_error("'factor' must be %d x %d for this model", N, N);
      nNormals = N;
      break;
    case Spectral::smith:
      if (f.rows != N || f.cols < 1)
        Rf_error("'factor' must have %d rows and at least one column for model 'smith'", N);
      nNormals = f.cols;
      break;
  }
  const double *fac = REAL(factor);
  const double *d = REAL(dependence);
  for (std::size_t e = 0; e < static_cast<std::size_t>(f.rows) * f.cols; ++e)
    if (!std::isfinite(fac[e])) Rf_error("'factor' must hold finite values only");
  for (std::size_t e = 0; e < static_cast<std::size_t>(N) * N; ++e)
    if (!std::isfinite(d[e])) Rf_error("'dependence' must hold finite values only");
  const double *words = realVector(seed, "seed", 2);
  const PhiloxKey key = {seedWord(words[0]), seedWord(words[1])};
  const int nBatch = intScalar(batch, "batch");
  if (nBatch < 1 || nBatch > 4096) Rf_error("'batch' must lie in 1 to 4096");
  const int nThreads = intScalar(threads, "threads");
  if (nThreads < 1) Rf_error("'threads' must be at least 1");
  const int used = std::min(nThreads, nFields);
  // The output's n N elements and each worker's scratch in R's memory, freed
  // by R after the call however it ends.
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nFields, N));
  Scratch *scratch = reinterpret_cast<Scratch *>(R_alloc(used, sizeof(Scratch)));
  for (int t = 0; t < used; ++t) {
    scratch[t].g = reinterpret_cast<double *>(
        R_alloc(static_cast<std::size_t>(nNormals) * nBatch, sizeof(double)));
    scratch[t].w = reinterpret_cast<double *>(
        R_alloc(static_cast<std::size_t>(std::max(N, nNormals)) * nBatch, sizeof(double)));
    scratch[t].chi = reinterpret_cast<double *>(R_alloc(nBatch, sizeof(double)));
    scratch[t].z = reinterpret_cast<double *>(R_alloc(N, sizeof(double)));
  }
  const FieldModel mod{kind, N, nNormals, fac, d, nBatch};
  RunStatus status;
  {
    Workers w;
    w.model = &mod;
    w.key = key;
    w.nFields = nFields;
    w.nThreads = used;
    w.out = REAL(out);
    w.scratch = scratch;
    status = runWorkers(w);
  }
  if (status == RunStatus::interrupted) Rf_error("interrupted");
  if (status == RunStatus::noThreads) Rf_error("could not start %d threads", used);
  UNPROTECT(1);
  return out;
}
