// Simple-kriging weights beside their floor. The floor of skriging is its
// model evaluation plus its dsymm call, timed here one by one on the same
// data: BM_skrigingModel (the correlation model on the site-to-location
// distances) and BM_skrigingDsymm (the product with the inverse covariance
// matrix). BM_skrigingDistances times the routine's own distance pass and
// BM_skrigingScratch the page faults of its fresh covariance scratch, which
// are the rest of the work. BM_skrigingDgemm is the general product that R's
// %*% would use instead of dsymm. Every benchmark takes the model code,
// nSites and nTargets as its arguments, so that the report can add the parts
// up.
//
// Which BLAS answers the dsymm call is chosen when the program starts, by
// LD_LIBRARY_PATH (Debian's reference BLAS or OpenBLAS); the program itself
// does not know.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/r_api.h"
#include "dependence/correlation.h"
#include "kestrelbanner.h"
#include "kriging/site_target_distances.h"

namespace {

// Parameters the models accept. The sites fill a 3.5 x 3.5 square, so the
// scaled distances span those of the correlation benchmarks.
struct Model {
  double sill, range, smooth, smooth2;
};

Model parameters(int code) {
  switch (code) {
    case KB_MODEL_WHITTLE_MATERN:
      return {1.0, 1.3, 1.7, 0.0};
    case KB_MODEL_CAUCHY:
      return {1.0, 1.3, 1.5, 0.0};
    case KB_MODEL_POWER_EXP:
      return {1.0, 1.3, 1.2, 0.0};
    case KB_MODEL_BESSEL:
      return {1.0, 0.3, 1.5, 0.0};
    default:
      return {1.0, 1.3, 1.5, 1.2};
  }
}

constexpr int kDims = 2;
constexpr double kSide = 3.5;

struct Job {
  int code, nSites, nTargets;
  Model model;
  std::vector<double> coords, targets, invCov, dist, cov, weights;
};

Job job(const benchmark::State &state) {
  Job k;
  k.code = static_cast<int>(state.range(0));
  k.nSites = static_cast<int>(state.range(1));
  k.nTargets = static_cast<int>(state.range(2));
  k.model = parameters(k.code);
  const std::size_t m = static_cast<std::size_t>(k.nSites);
  const std::size_t n = static_cast<std::size_t>(k.nTargets);
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(0.0, kSide);
  k.coords.resize(m * kDims);
  k.targets.resize(n * kDims);
  for (double &c : k.coords) c = u(rng);
  for (double &c : k.targets) c = u(rng);
  // dsymm's speed does not depend on the values; a symmetric matrix with a
  // heavy diagonal keeps them ordinary numbers.
  std::uniform_real_distribution<double> v(-0.01, 0.01);
  k.invCov.resize(m * m);
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t r = 0; r <= c; ++r)
      k.invCov[r + c * m] = k.invCov[c + r * m] = (r == c) ? 1.0 : v(rng);
  k.dist.resize(m * n);
  k.cov.resize(m * n);
  k.weights.resize(m * n);
  return k;
}

void finish(benchmark::State &state, const Job &k) {
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(k.nSites) * k.nTargets);
}

// All distances, for the model and dsymm benchmarks to start from.
void distances(Job &k) {
  kestrelbanner::siteTargetDistances(k.nSites, k.nTargets, kDims, k.coords.data(),
                                     k.targets.data(), 0, k.nTargets, k.dist.data());
}

// The exported model that skriging's code selects, with nugget 0, on the
// whole distance scratch as one array.
double model(Job &k) {
  const double *d = k.dist.data();
  const int n = k.nSites * k.nTargets;
  const Model &p = k.model;
  double *cov = k.cov.data();
  switch (k.code) {
    case KB_MODEL_WHITTLE_MATERN:
      return whittleMatern(d, n, 0.0, p.sill, p.range, p.smooth, cov);
    case KB_MODEL_CAUCHY:
      return cauchy(d, n, 0.0, p.sill, p.range, p.smooth, cov);
    case KB_MODEL_POWER_EXP:
      return powerExp(d, n, 0.0, p.sill, p.range, p.smooth, cov);
    case KB_MODEL_BESSEL:
      return bessel(d, n, kDims, 0.0, p.sill, p.range, p.smooth, cov);
    default:
      return caugen(d, n, 0.0, p.sill, p.range, p.smooth, p.smooth2, cov);
  }
}

void dsymm(Job &k) {
  const double one = 1.0;
  const double zero = 0.0;
  F77_CALL(dsymm)("L", "U", &k.nSites, &k.nTargets, &one, k.invCov.data(), &k.nSites,
                  k.cov.data(), &k.nSites, &zero, k.weights.data(), &k.nSites FCONE FCONE);
}

void BM_skriging(benchmark::State &state) {
  Job k = job(state);
  const int dims = kDims;
  for (auto _ : state) {
    skriging(&k.nSites, &k.nTargets, &k.code, &dims, k.invCov.data(), k.coords.data(),
             k.targets.data(), nullptr, &k.model.sill, &k.model.range, &k.model.smooth,
             &k.model.smooth2, k.weights.data());
    benchmark::DoNotOptimize(k.weights.data());
    benchmark::ClobberMemory();
  }
  finish(state, k);
}

// The distance pass as skriging makes it: one block of locations after the
// other into the same block of scratch.
void BM_skrigingDistances(benchmark::State &state) {
  Job k = job(state);
  const int block = kestrelbanner::targetsPerBlock(k.nSites);
  for (auto _ : state) {
    for (int first = 0; first < k.nTargets; first += block) {
      const int last = k.nTargets - first > block ? first + block : k.nTargets;
      kestrelbanner::siteTargetDistances(k.nSites, k.nTargets, kDims, k.coords.data(),
                                         k.targets.data(), first, last, k.dist.data());
      benchmark::DoNotOptimize(k.dist.data());
      benchmark::ClobberMemory();
    }
  }
  finish(state, k);
}

void BM_skrigingModel(benchmark::State &state) {
  Job k = job(state);
  distances(k);
  for (auto _ : state) {
    benchmark::DoNotOptimize(model(k));
    benchmark::ClobberMemory();
  }
  finish(state, k);
}

// dsymm's speed does not depend on the values it multiplies, so the
// products take the distances as covariances rather than wait for the model.
void BM_skrigingDsymm(benchmark::State &state) {
  Job k = job(state);
  distances(k);
  k.cov = k.dist;
  for (auto _ : state) {
    dsymm(k);
    benchmark::DoNotOptimize(k.weights.data());
    benchmark::ClobberMemory();
  }
  finish(state, k);
}

// Not part of skriging: the same product with the general dgemm, which is
// what R's %*% calls, to tell the two BLAS routines apart in the comparison
// with plain R.
void BM_skrigingDgemm(benchmark::State &state) {
  Job k = job(state);
  distances(k);
  k.cov = k.dist;
  const double one = 1.0;
  const double zero = 0.0;
  for (auto _ : state) {
    F77_CALL(dgemm)("N", "N", &k.nSites, &k.nTargets, &k.nSites, &one, k.invCov.data(),
                    &k.nSites, k.cov.data(), &k.nSites, &zero, k.weights.data(),
                    &k.nSites FCONE FCONE);
    benchmark::DoNotOptimize(k.weights.data());
    benchmark::ClobberMemory();
  }
  finish(state, k);
}

// The first touch of a fresh covariance scratch: skriging mallocs it on every
// call, and memory that large comes straight from the kernel, one page fault
// per page on first write. One write per 4096 bytes takes the faults and
// little else.
void BM_skrigingScratch(benchmark::State &state) {
  const std::size_t count = static_cast<std::size_t>(state.range(1)) *
                            static_cast<std::size_t>(state.range(2));
  constexpr std::size_t kPage = 4096 / sizeof(double);
  for (auto _ : state) {
    double *cov = static_cast<double *>(std::malloc(count * sizeof(double)));
    for (std::size_t e = 0; e < count; e += kPage) cov[e] = 0.0;
    benchmark::DoNotOptimize(cov);
    benchmark::ClobberMemory();
    std::free(cov);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
}

// The sizes: every model at the two sizes the targets name, 1000 sites for
// 10000 locations and 2000 for 2000; and the powered exponential over nSites
// 100 to 2000 and nTargets 2000 to 20000. It is the cheapest model to
// evaluate after Cauchy, so the distances, the product and the scratch show
// most there; Whittle-Matern over the same grid would spend minutes in R's
// Bessel function and show nothing new.
void sizes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"model", "sites", "targets"});
  for (int code : {KB_MODEL_WHITTLE_MATERN, KB_MODEL_CAUCHY, KB_MODEL_BESSEL,
                   KB_MODEL_CAUGEN}) {
    b->Args({code, 1000, 10000});
    b->Args({code, 2000, 2000});
  }
  for (int sites : {100, 500, 1000, 2000})
    for (int targets : {2000, 10000, 20000}) b->Args({KB_MODEL_POWER_EXP, sites, targets});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_skriging)->Apply(sizes);
BENCHMARK(BM_skrigingDistances)->Apply(sizes);
BENCHMARK(BM_skrigingModel)->Apply(sizes);
BENCHMARK(BM_skrigingDsymm)->Apply(sizes);
BENCHMARK(BM_skrigingScratch)->Apply(sizes);
BENCHMARK(BM_skrigingDgemm)->Apply(sizes);

}  // namespace
