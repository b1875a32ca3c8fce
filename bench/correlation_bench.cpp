// The correlation models against their floor: for each model, a loop over
// the same distances that makes only the host calls the model must make per
// element (R's Bessel function and R_pow for Whittle-Matern and Bessel,
// R_pow, and exp for the powered exponential, for the others), on the values
// the model passes to them. The models' parameters are typical ones; the
// distances are uniform on (0.01, 5), none of them zero.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrelbanner.h"

#define R_NO_REMAP
#include <Rmath.h>

namespace {

constexpr double kSill = 1.0;
constexpr double kRange = 1.3;
constexpr double kSmooth = 1.7;    // Whittle-Matern and Bessel
constexpr double kCauchy = 1.5;    // Cauchy and generalized Cauchy
constexpr double kPower = 1.2;     // powered exponential
constexpr double kCaugen2 = 1.1;   // generalized Cauchy's smooth2

std::vector<double> distances(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.01, 5.0);
  std::vector<double> d(n);
  for (double &x : d) x = u(rng);
  return d;
}

// Runs body(dist, cov, n) per iteration on n distances.
template <typename Body>
void run(benchmark::State &state, Body body) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> dist = distances(n);
  std::vector<double> cov(n);
  for (auto _ : state) {
    body(dist.data(), cov.data(), n);
    benchmark::DoNotOptimize(cov.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}

void BM_whittleMatern(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    benchmark::DoNotOptimize(
        whittleMatern(dist, static_cast<int>(n), 0.0, kSill, kRange, kSmooth, cov));
  });
}

void BM_whittleMaternFloor(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    double work[8];
    for (std::size_t i = 0; i < n; ++i) {
      const double x = dist[i] * (1 / kRange);
      cov[i] = R_pow(x, kSmooth) * Rf_bessel_k_ex(x, kSmooth, 1, work);
    }
  });
}

void BM_cauchy(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    benchmark::DoNotOptimize(
        cauchy(dist, static_cast<int>(n), 0.0, kSill, kRange, kCauchy, cov));
  });
}

void BM_cauchyFloor(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    const double c = 1 / (kRange * kRange);
    for (std::size_t i = 0; i < n; ++i) cov[i] = R_pow(dist[i] * dist[i] * c + 1, -kCauchy);
  });
}

void BM_powerExp(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    benchmark::DoNotOptimize(
        powerExp(dist, static_cast<int>(n), 0.0, kSill, kRange, kPower, cov));
  });
}

// The floor of a formula outer(inner(x)) is the fastest order of its calls:
// the inner calls of a chunk, independent of each other, then the outer ones
// (one element after the other, each outer call would wait for its inner).
template <typename Inner, typename Outer>
void twoStage(const double *dist, double *cov, std::size_t n, Inner inner, Outer outer) {
  constexpr std::size_t kChunk = 256;
  double stage[kChunk];
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t count = n - start < kChunk ? n - start : kChunk;
    for (std::size_t i = 0; i < count; ++i) stage[i] = inner(dist[start + i]);
    for (std::size_t i = 0; i < count; ++i) cov[start + i] = outer(stage[i]);
  }
}

void BM_powerExpFloor(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    twoStage(
        dist, cov, n, [](double d) { return R_pow(d * (1 / kRange), kPower); },
        [](double p) { return std::exp(-p); });
  });
}

void BM_bessel(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    benchmark::DoNotOptimize(
        bessel(dist, static_cast<int>(n), 2, 0.0, kSill, kRange, kSmooth, cov));
  });
}

void BM_besselFloor(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    double work[8];
    for (std::size_t i = 0; i < n; ++i) {
      const double x = dist[i] * (1 / kRange);
      cov[i] = R_pow(x, -kSmooth) * Rf_bessel_j_ex(x, kSmooth, work);
    }
  });
}

void BM_caugen(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    benchmark::DoNotOptimize(
        caugen(dist, static_cast<int>(n), 0.0, kSill, kRange, kCauchy, kCaugen2, cov));
  });
}

void BM_caugenFloor(benchmark::State &state) {
  run(state, [](const double *dist, double *cov, std::size_t n) {
    twoStage(
        dist, cov, n, [](double d) { return R_pow(d * (1 / kRange), kCaugen2); },
        [](double p) { return R_pow(p + 1, -kCauchy / kCaugen2); });
  });
}

void sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_whittleMatern)->Apply(sizes);
BENCHMARK(BM_whittleMaternFloor)->Apply(sizes);
BENCHMARK(BM_cauchy)->Apply(sizes);
BENCHMARK(BM_cauchyFloor)->Apply(sizes);
BENCHMARK(BM_powerExp)->Apply(sizes);
BENCHMARK(BM_powerExpFloor)->Apply(sizes);
BENCHMARK(BM_bessel)->Apply(sizes);
BENCHMARK(BM_besselFloor)->Apply(sizes);
BENCHMARK(BM_caugen)->Apply(sizes);
BENCHMARK(BM_caugenFloor)->Apply(sizes);

}  // namespace
