// The GEV margin routines against their floor: a loop over the same elements
// that makes only the log and R_pow calls each element needs (R_pow alone for
// gev, whose log is taken once per call), on the values the routine passes
// to them. 100 sites by nObs observations, every shape non-zero.
//
// Beside it, for the routines whose elements must make more calls than
// those, an "AllCalls" loop that makes every mathematical-library call of an
// element: the exp of the uniform value, and for the trend variants the log
// of the element's own scale (or of its reciprocal).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "kestrelbanner.h"

#define R_NO_REMAP
#include <Rmath.h>

namespace {

constexpr int kSites = 100;

// Site parameters and trends, data placed inside the support, and the
// arguments of log and R_pow for every element: z, 1/shape for the Frechet
// power and -1/shape for the uniform one.
struct Workload {
  int nObs;
  std::vector<double> locs, scales, shapes;
  std::vector<double> trendLocs, trendScales, trendShapes;
  std::vector<double> data, z, frechPower, unifPower;
  std::vector<double> scale, iscale;  // of every element, for the trend variants
  std::vector<double> out1, out2;
};

Workload workload(std::size_t n, bool trend) {
  Workload w;
  w.nObs = static_cast<int>(n / kSites);
  const std::size_t nObs = static_cast<std::size_t>(w.nObs);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < kSites; ++i) {
    w.locs.push_back(10 + u(rng));
    w.scales.push_back(1 + u(rng));
    w.shapes.push_back(0.1 + 0.2 * u(rng));
  }
  for (std::size_t j = 0; j < nObs; ++j) {
    w.trendLocs.push_back(trend ? 0.5 * u(rng) : 0.0);
    w.trendScales.push_back(trend ? 0.2 * u(rng) : 0.0);
    w.trendShapes.push_back(trend ? 0.05 * u(rng) : 0.0);
  }
  for (int i = 0; i < kSites; ++i) {
    for (std::size_t j = 0; j < nObs; ++j) {
      const double loc = w.locs[i] + w.trendLocs[j];
      const double scale = w.scales[i] + w.trendScales[j];
      const double shape = w.shapes[i] + w.trendShapes[j];
      const double target = 0.2 + 4.8 * u(rng);
      const double y = loc + (target - 1) * scale / shape;
      w.data.push_back(y);
      w.z.push_back(((y - loc) * shape) * (1 / scale) + 1);
      w.frechPower.push_back(1 / shape);
      w.unifPower.push_back(-(1 / shape));
      w.scale.push_back(scale);
      w.iscale.push_back(1 / scale);
    }
  }
  w.out1.assign(w.data.size(), 0.0);
  w.out2.assign(w.data.size(), 0.0);
  return w;
}

void finish(benchmark::State &state, Workload &w) {
  benchmark::DoNotOptimize(w.out1.data());
  benchmark::DoNotOptimize(w.out2.data());
  benchmark::ClobberMemory();
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(w.data.size()));
}

// The floor of the transformations: one log and one R_pow per element.
void logAndPow(Workload &w, const std::vector<double> &power) {
  const std::size_t n = w.z.size();
  for (std::size_t k = 0; k < n; ++k) {
    w.out1[k] = std::log(w.z[k]);
    w.out2[k] = R_pow(w.z[k], power[k]);
  }
}

// Every call of an element: log(z), R_pow, and where the routine needs them
// the exp of the uniform value and the log of a per-element scale.
void allCalls(Workload &w, const std::vector<double> &power, bool withExp,
              const std::vector<double> *scaleLogged) {
  const std::size_t n = w.z.size();
  for (std::size_t k = 0; k < n; ++k) {
    const double l = std::log(w.z[k]);
    const double p = R_pow(w.z[k], power[k]);
    const double s = scaleLogged ? std::log((*scaleLogged)[k]) : 0.0;
    w.out1[k] = l + s;
    w.out2[k] = withExp ? std::exp(-p) : p;
  }
}

// Every transformation benchmark: a fresh workload, then the body timed.
template <typename Body>
void BM_transform(benchmark::State &state, bool trend, Body body) {
  Workload w = workload(static_cast<std::size_t>(state.range(0)), trend);
  for (auto _ : state) body(w);
  finish(state, w);
}

double frech(Workload &w) {
  return gev2frech(w.data.data(), w.nObs, kSites, w.locs.data(), w.scales.data(),
                   w.shapes.data(), w.out1.data(), w.out2.data());
}
double frechTrend(Workload &w) {
  return gev2frechTrend(w.data.data(), w.nObs, kSites, w.locs.data(), w.scales.data(),
                        w.shapes.data(), w.trendLocs.data(), w.trendScales.data(),
                        w.trendShapes.data(), w.out1.data(), w.out2.data());
}
double unif(Workload &w) {
  return gev2unif(w.data.data(), w.nObs, kSites, w.locs.data(), w.scales.data(),
                  w.shapes.data(), w.out1.data(), w.out2.data());
}
double unifTrend(Workload &w) {
  return gev2unifTrend(w.data.data(), w.nObs, kSites, w.locs.data(), w.scales.data(),
                       w.shapes.data(), w.trendLocs.data(), w.trendScales.data(),
                       w.trendShapes.data(), w.out1.data(), w.out2.data());
}

constexpr bool kPlain = false, kTrend = true;

// 10^4 to 10^7 elements (100 sites by 100 to 100000 observations).
void elementCounts(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_transform, gev2frech, kPlain,
                  [](Workload &w) { benchmark::DoNotOptimize(frech(w)); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2frechFloor, kPlain,
                  [](Workload &w) { logAndPow(w, w.frechPower); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2frechTrend, kTrend,
                  [](Workload &w) { benchmark::DoNotOptimize(frechTrend(w)); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2frechTrendFloor, kTrend,
                  [](Workload &w) { logAndPow(w, w.frechPower); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2frechTrendAllCalls, kTrend,
                  [](Workload &w) { allCalls(w, w.frechPower, false, &w.scale); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unif, kPlain,
                  [](Workload &w) { benchmark::DoNotOptimize(unif(w)); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unifFloor, kPlain,
                  [](Workload &w) { logAndPow(w, w.unifPower); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unifAllCalls, kPlain,
                  [](Workload &w) { allCalls(w, w.unifPower, true, nullptr); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unifTrend, kTrend,
                  [](Workload &w) { benchmark::DoNotOptimize(unifTrend(w)); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unifTrendFloor, kTrend,
                  [](Workload &w) { logAndPow(w, w.unifPower); })->Apply(elementCounts);
BENCHMARK_CAPTURE(BM_transform, gev2unifTrendAllCalls, kTrend,
                  [](Workload &w) { allCalls(w, w.unifPower, true, &w.iscale); })->Apply(elementCounts);

// gev: one triple per element, taken from the sites' parameters repeated.
struct Triples {
  std::vector<double> locs, scales, shapes, quantiles;
};

Triples triples(std::size_t n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Triples t;
  for (std::size_t k = 0; k < n; ++k) {
    t.locs.push_back(10 + u(rng));
    t.scales.push_back(1 + u(rng));
    t.shapes.push_back(0.1 + 0.2 * u(rng));
  }
  t.quantiles.assign(n, 0.0);
  return t;
}

constexpr double kProb = 0.37;

void BM_gev(benchmark::State &state) {
  Triples t = triples(static_cast<std::size_t>(state.range(0)));
  const int n = static_cast<int>(t.locs.size());
  for (auto _ : state) {
    gev(&kProb, &n, t.locs.data(), t.scales.data(), t.shapes.data(), t.quantiles.data());
    benchmark::DoNotOptimize(t.quantiles.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

void BM_gevFloor(benchmark::State &state) {
  Triples t = triples(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = t.locs.size();
  const double y = -std::log(kProb);
  for (auto _ : state) {
    for (std::size_t k = 0; k < n; ++k) t.quantiles[k] = R_pow(y, -t.shapes[k]);
    benchmark::DoNotOptimize(t.quantiles.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

BENCHMARK(BM_gev)->Apply(elementCounts);
BENCHMARK(BM_gevFloor)->Apply(elementCounts);

}  // namespace
