// The trend-surface routines at 1e4 .. 1e6 sites with a design matrix of four
// columns, the size of a typical spatial trend (intercept, two coordinates,
// an elevation). The predictor reads the columns at stride nSites, so each
// row touches four separate streams, and dsgnmat2Param's per-site checks
// keep its sites in order; these runs measure what that costs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestrelbanner.h"

namespace {

constexpr int kCoeff = 4;

std::vector<double> design(std::size_t nRows) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(nRows * kCoeff);
  for (std::size_t i = 0; i < nRows; ++i) x[i] = 1.0;  // intercept
  for (std::size_t i = nRows; i < x.size(); ++i) x[i] = u(rng);
  return x;
}

// Coefficients that keep every scale positive and every shape above -1, so
// that dsgnmat2Param runs over all sites.
const std::vector<double> kCoeffs = {2.0, 0.1, -0.2, 0.05};

void BM_dsgnmat2Param(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> x = design(n);
  std::vector<double> locs(n), scales(n), shapes(n);
  const std::vector<double> shapeCoeff = {0.1, 0.02, 0.01, -0.03};
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsgnmat2Param(
        x.data(), x.data(), x.data(), kCoeffs.data(), kCoeffs.data(), shapeCoeff.data(),
        static_cast<int>(n), kCoeff, kCoeff, kCoeff, locs.data(), scales.data(), shapes.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

void BM_dsgnmat2temptrend(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> x = design(n);
  std::vector<double> loc(n), scale(n), shape(n);
  const int flags[3] = {1, 1, 1};
  for (auto _ : state) {
    dsgnmat2temptrend(x.data(), x.data(), x.data(), kCoeffs.data(), kCoeffs.data(),
                      kCoeffs.data(), 0, static_cast<int>(n), flags, kCoeff, kCoeff, kCoeff,
                      loc.data(), scale.data(), shape.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

template <void (*Link)(const double *, const double *, int, int, double *)>
void BM_link(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> x = design(n);
  std::vector<double> out(n);
  for (auto _ : state) {
    Link(x.data(), kCoeffs.data(), static_cast<int>(n), kCoeff, out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

BENCHMARK(BM_dsgnmat2Param)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK(BM_dsgnmat2temptrend)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK_TEMPLATE(BM_link, dsgnmat2Alpha)->RangeMultiplier(10)->Range(10000, 1000000);
BENCHMARK_TEMPLATE(BM_link, dsgnmat2Sigma2)->RangeMultiplier(10)->Range(10000, 1000000);

}  // namespace
