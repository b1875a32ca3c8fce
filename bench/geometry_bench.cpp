// The two routines that visit every pair of sites: `distance` and `fbm`.
// Both walk the pairs row by row, so doubling nSites should cost about four
// times as much (O(nSites^2)); a per-pair search of the rows would show as
// eight times (O(nSites^3)). Complexity() reports the fitted order.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestrelbanner.h"

namespace {

constexpr int kDims = 2;

std::vector<double> coordinates(int nSites) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<double> c(static_cast<std::size_t>(nSites) * kDims);
  for (double &x : c) x = u(rng);
  return c;
}

std::size_t pairs(int nSites) { return static_cast<std::size_t>(nSites) * (nSites - 1) / 2; }

// vecMode 0 writes one distance per pair, vecMode 1 one difference per pair
// and dimension.
void runDistance(benchmark::State &state, int vecMode) {
  int nSites = static_cast<int>(state.range(0));
  int nDims = kDims;
  const std::vector<double> coords = coordinates(nSites);
  std::vector<double> out(pairs(nSites) * (vecMode == 0 ? 1 : kDims));
  for (auto _ : state) {
    distance(coords.data(), &nDims, &nSites, &vecMode, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(pairs(nSites)));
  state.SetComplexityN(nSites);
}

void BM_distance(benchmark::State &state) { runDistance(state, 0); }
void BM_distanceDifferences(benchmark::State &state) { runDistance(state, 1); }

void BM_fbm(benchmark::State &state) {
  int nSites = static_cast<int>(state.range(0));
  int nDims = kDims;
  int vecMode = 0;
  const std::vector<double> coords = coordinates(nSites);
  std::vector<double> dist(pairs(nSites));
  distance(coords.data(), &nDims, &nSites, &vecMode, dist.data());
  std::vector<double> cov(dist.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fbm(coords.data(), dist.data(), nDims, nSites, 1.0, 3.0, 1.2, cov.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(dist.size()));
  state.SetComplexityN(nSites);
}

// Each doubling of the site count should cost about four times as much.
void siteCounts(benchmark::internal::Benchmark *b) {
  for (int n : {500, 1000, 2000, 4000}) b->Arg(n);
  b->Complexity(benchmark::oNSquared);
}

BENCHMARK(BM_distance)->Apply(siteCounts);
BENCHMARK(BM_distanceDifferences)->Apply(siteCounts);
BENCHMARK(BM_fbm)->Apply(siteCounts);

}  // namespace
