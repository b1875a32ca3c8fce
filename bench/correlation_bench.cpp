// The correlation models against their floor: the Bessel function calls
// that Whittle-Matern must make, on the same distances.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestrelbanner.h"

#define R_NO_REMAP
#include <Rmath.h>

namespace {

std::vector<double> distances(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.01, 5.0);
  std::vector<double> d(n);
  for (double &x : d) x = u(rng);
  return d;
}

void BM_whittleMatern(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> dist = distances(n);
  std::vector<double> cov(n);
  for (auto _ : state) {
    whittleMatern(dist.data(), static_cast<int>(n), 0.0, 1.0, 1.3, 1.7, cov.data());
    benchmark::DoNotOptimize(cov.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

void BM_whittleMaternFloor(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> dist = distances(n);
  std::vector<double> cov(n);
  double work[8];
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = dist[i] * (1 / 1.3);
      cov[i] = R_pow(x, 1.7) * Rf_bessel_k_ex(x, 1.7, 1, work);
    }
    benchmark::DoNotOptimize(cov.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

BENCHMARK(BM_whittleMatern)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_whittleMaternFloor)->RangeMultiplier(10)->Range(10000, 1000000);

}  // namespace
