// Every routine called from many native threads at once, each thread on its
// own inputs and outputs, must give exactly the bits it gives when called
// alone. That holds only while no routine keeps state, shares a workspace or
// takes memory from R's allocator (which is not thread-safe), so a static
// Bessel workspace, a cached reciprocal or an R_alloc'd scratch array would
// show up here as a mismatch or a crash.
//
// The inputs stay where R's numeric functions raise no warning (Bessel
// orders at most 3 on scaled distances of at most about 11, gamma at
// arguments below 4): R's warning machinery may run only on R's main thread,
// which is the one limit the header states.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes &out, const void *p, std::size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  out.insert(out.end(), b, b + n);
}
void append(Bytes &out, double v) { append(out, &v, sizeof v); }
void append(Bytes &out, const std::vector<double> &v) {
  append(out, v.data(), v.size() * sizeof(double));
}

// One thread's inputs: all of its own memory, generated from its seed, so
// that every thread computes different numbers.
struct Workload {
  explicit Workload(unsigned seed);

  std::mt19937 rng;
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }

  // Correlation models and variograms.
  std::vector<double> dist;
  double range, smooth;
  // Sites, targets and their geometry.
  int nSites, nTargets, nDims;
  std::vector<double> coords, targets, invCov, pairDist, diffs2d, coords3d, diffs3d;
  // Kriging at a size where a threaded BLAS may split the product.
  int bigSites, bigTargets;
  std::vector<double> bigCoords, bigTargetCoords, bigInvCov;
  // GEV margins.
  int nObs, nMarginSites;
  std::vector<double> data, locs, scales, shapes, trendLocs, trendScales, trendShapes;
  // Design matrices.
  std::vector<double> design, locCoeff, scaleCoeff, shapeCoeff, tempDesign, tempCoeff;
};

std::vector<double> symmetric(std::mt19937 &rng, int n) {
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) m[i + j * n] = m[j + i * n] = (i == j) ? 2.0 + u(rng) : u(rng);
  return m;
}

Workload::Workload(unsigned seed) : rng(seed) {
  dist.resize(2000);
  for (std::size_t i = 0; i < dist.size(); ++i) dist[i] = (i % 17 == 0) ? 0.0 : uniform(0.01, 5.0);
  range = uniform(0.5, 1.5);
  smooth = uniform(0.5, 3.0);

  // The site count differs between workloads too, so that even the pair
  // numbering gives each thread its own answer.
  nSites = 30 + static_cast<int>(seed % 11);
  nTargets = 25;
  nDims = 2;
  for (int i = 0; i < nSites * nDims; ++i) coords.push_back(uniform(-1, 1));
  for (int i = 0; i < nTargets * nDims; ++i) targets.push_back(uniform(-1, 1));
  invCov = symmetric(rng, nSites);
  const int nPairs = nSites * (nSites - 1) / 2;
  pairDist.resize(nPairs);
  diffs2d.resize(static_cast<std::size_t>(nPairs) * 2);
  const int zero = 0, one = 1, three = 3;
  distance(coords.data(), &nDims, &nSites, &zero, pairDist.data());
  distance(coords.data(), &nDims, &nSites, &one, diffs2d.data());
  for (int i = 0; i < nSites * 3; ++i) coords3d.push_back(uniform(-1, 1));
  diffs3d.resize(static_cast<std::size_t>(nPairs) * 3);
  distance(coords3d.data(), &three, &nSites, &one, diffs3d.data());

  bigSites = 160;
  bigTargets = 60;
  for (int i = 0; i < bigSites * nDims; ++i) bigCoords.push_back(uniform(0, 4));
  for (int i = 0; i < bigTargets * nDims; ++i) bigTargetCoords.push_back(uniform(0, 4));
  bigInvCov = symmetric(rng, bigSites);

  nObs = 20;
  nMarginSites = 8;
  for (int i = 0; i < nMarginSites; ++i) {
    locs.push_back(uniform(-1, 1));
    scales.push_back(uniform(0.5, 2));
    // Some sites at shape zero exactly, for the other branch.
    shapes.push_back(i % 3 == 0 ? 0.0 : uniform(-0.2, 0.2));
  }
  for (int j = 0; j < nObs; ++j) {
    trendLocs.push_back(uniform(-0.1, 0.1));
    trendScales.push_back(uniform(0, 0.1));
    trendShapes.push_back(j % 4 == 0 ? 0.0 : uniform(-0.02, 0.02));
  }
  // Observations near the locations: inside the support for these shapes.
  for (int i = 0; i < nMarginSites; ++i)
    for (int j = 0; j < nObs; ++j) data.push_back(locs[i] + uniform(-1, 1));
  // An NA observation, which the Frechet transformations pass through.
  data[5] = R_NaReal;

  for (int i = 0; i < nSites * 3; ++i) design.push_back(uniform(-1, 1));
  locCoeff = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
  scaleCoeff = {2.0, uniform(-0.2, 0.2), uniform(-0.2, 0.2)};
  shapeCoeff = {uniform(-0.2, 0.2), uniform(-0.1, 0.1), uniform(-0.1, 0.1)};
  for (int i = 0; i < nObs * 2; ++i) tempDesign.push_back(uniform(-1, 1));
  tempCoeff = {uniform(-1, 1), uniform(-1, 1)};
}

// A routine's whole effect on one workload: its return value (if any) and
// every output array, as bytes.
struct Routine {
  const char *name;
  std::function<Bytes(const Workload &)> run;
};

template <typename Model>
Bytes correlation(const Workload &w, Model model) {
  std::vector<double> cov(w.dist.size());
  Bytes out;
  append(out, model(w, cov.data()));
  append(out, cov);
  return out;
}

Bytes kriging(const Workload &w, int model, bool big) {
  const int m = big ? w.bigSites : w.nSites;
  const int n = big ? w.bigTargets : w.nTargets;
  const double sill = 1.2, smooth2 = 1.1;
  const double smooth = model == 4 ? 0.5 + w.smooth / 3 : w.smooth;
  std::vector<double> weights(static_cast<std::size_t>(m) * n);
  skriging(&m, &n, &model, &w.nDims, big ? w.bigInvCov.data() : w.invCov.data(),
           big ? w.bigCoords.data() : w.coords.data(),
           big ? w.bigTargetCoords.data() : w.targets.data(), nullptr, &sill, &w.range, &smooth,
           &smooth2, weights.data());
  Bytes out;
  append(out, weights);
  return out;
}

template <typename Transform>
Bytes margins(const Workload &w, Transform transform) {
  const std::size_t n = w.data.size();
  std::vector<double> a(n), b(n);
  Bytes out;
  append(out, transform(w, a.data(), b.data()));
  append(out, a);
  append(out, b);
  return out;
}

std::vector<Routine> everyRoutine() {
  std::vector<Routine> r;
  const int n = 2000;
  r.push_back({"whittleMatern", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return whittleMatern(v.dist.data(), n, 0.1, 1.0, v.range, v.smooth, cov);
                 });
               }});
  r.push_back({"cauchy", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return cauchy(v.dist.data(), n, 0.1, 1.0, v.range, v.smooth, cov);
                 });
               }});
  r.push_back({"powerExp", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return powerExp(v.dist.data(), n, 0.1, 1.0, v.range, v.smooth / 1.5, cov);
                 });
               }});
  r.push_back({"bessel", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return bessel(v.dist.data(), n, 2, 0.1, 1.0, v.range, v.smooth, cov);
                 });
               }});
  r.push_back({"caugen", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return caugen(v.dist.data(), n, 0.1, 1.0, v.range, v.smooth, 1.5, cov);
                 });
               }});
  for (int model = 1; model <= 5; ++model) {
    r.push_back({"geomCovariance", [model](const Workload &w) {
                   return correlation(w, [model](const Workload &v, double *cov) {
                     const double smooth = model == 3 ? v.smooth / 1.5 : v.smooth;
                     return geomCovariance(v.dist.data(), n, 2, model, 1.5, 10, 0.2, v.range,
                                           smooth, 1.2, cov);
                   });
                 }});
  }
  r.push_back({"brownResnick", [](const Workload &w) {
                 return correlation(w, [](const Workload &v, double *cov) {
                   return brownResnick(v.dist.data(), n, v.range, v.smooth / 1.5, cov);
                 });
               }});
  r.push_back({"fbm", [](const Workload &w) {
                 std::vector<double> cov(w.pairDist.size());
                 Bytes out;
                 append(out, fbm(w.coords.data(), w.pairDist.data(), w.nDims, w.nSites, 1.3,
                                 w.range, w.smooth / 1.5, cov.data()));
                 append(out, cov);
                 return out;
               }});
  r.push_back({"getSiteIndex and getCurrentPair", [](const Workload &w) {
                 Bytes out;
                 const int nPairs = w.nSites * (w.nSites - 1) / 2;
                 for (int p = 0; p < nPairs; ++p) {
                   int first = -1, second = -1;
                   getSiteIndex(p, w.nSites, &first, &second);
                   const int back = getCurrentPair(first, second, w.nSites);
                   append(out, &first, sizeof first);
                   append(out, &second, sizeof second);
                   append(out, &back, sizeof back);
                 }
                 return out;
               }});
  for (int vecMode = 0; vecMode <= 1; ++vecMode) {
    r.push_back({"distance", [vecMode](const Workload &w) {
                   std::vector<double> d(w.pairDist.size() * (vecMode ? 2 : 1));
                   distance(w.coords.data(), &w.nDims, &w.nSites, &vecMode, d.data());
                   Bytes out;
                   append(out, d);
                   return out;
                 }});
  }
  for (int grid = 0; grid <= 1; ++grid) {
    r.push_back({"distance2orig", [grid](const Workload &w) {
                   std::vector<double> d(grid ? w.nSites * w.nSites : w.nSites);
                   distance2orig(w.coords.data(), w.nSites, w.nDims, d.data(), grid);
                   Bytes out;
                   append(out, d);
                   return out;
                 }});
  }
  r.push_back({"mahalDistFct", [](const Workload &w) {
                 const int nPairs = static_cast<int>(w.pairDist.size());
                 const double c11 = 1.5, c12 = 0.3 * w.range, c22 = 0.8;
                 std::vector<double> d(nPairs);
                 Bytes out;
                 append(out, mahalDistFct(w.diffs2d.data(), nPairs, &c11, &c12, &c22, d.data()));
                 append(out, d);
                 return out;
               }});
  r.push_back({"mahalDistFct3d", [](const Workload &w) {
                 const int nPairs = static_cast<int>(w.pairDist.size());
                 const double c11 = 1.5, c12 = 0.3 * w.range, c13 = 0.1, c22 = 0.8, c23 = -0.2,
                              c33 = 1.1;
                 std::vector<double> d(nPairs);
                 Bytes out;
                 append(out, mahalDistFct3d(w.diffs3d.data(), nPairs, &c11, &c12, &c13, &c22,
                                            &c23, &c33, d.data()));
                 append(out, d);
                 return out;
               }});
  for (int model = 1; model <= 5; ++model) {
    r.push_back({"skriging", [model](const Workload &w) { return kriging(w, model, false); }});
  }
  r.push_back({"skriging (threaded BLAS size)",
               [](const Workload &w) { return kriging(w, 1, true); }});
  r.push_back({"gev2frech", [](const Workload &w) {
                 return margins(w, [](const Workload &v, double *a, double *b) {
                   return gev2frech(v.data.data(), v.nObs, v.nMarginSites, v.locs.data(),
                                    v.scales.data(), v.shapes.data(), a, b);
                 });
               }});
  r.push_back({"gev2frechTrend", [](const Workload &w) {
                 return margins(w, [](const Workload &v, double *a, double *b) {
                   return gev2frechTrend(v.data.data(), v.nObs, v.nMarginSites, v.locs.data(),
                                         v.scales.data(), v.shapes.data(), v.trendLocs.data(),
                                         v.trendScales.data(), v.trendShapes.data(), a, b);
                 });
               }});
  r.push_back({"gev2unif", [](const Workload &w) {
                 return margins(w, [](const Workload &v, double *a, double *b) {
                   return gev2unif(v.data.data(), v.nObs, v.nMarginSites, v.locs.data(),
                                   v.scales.data(), v.shapes.data(), a, b);
                 });
               }});
  r.push_back({"gev2unifTrend", [](const Workload &w) {
                 return margins(w, [](const Workload &v, double *a, double *b) {
                   return gev2unifTrend(v.data.data(), v.nObs, v.nMarginSites, v.locs.data(),
                                        v.scales.data(), v.shapes.data(), v.trendLocs.data(),
                                        v.trendScales.data(), v.trendShapes.data(), a, b);
                 });
               }});
  r.push_back({"gev", [](const Workload &w) {
                 const double prob = 0.3 + w.range / 10;
                 const int count = w.nMarginSites;
                 std::vector<double> q(count);
                 gev(&prob, &count, w.locs.data(), w.scales.data(), w.shapes.data(), q.data());
                 Bytes out;
                 append(out, q);
                 return out;
               }});
  r.push_back({"dsgnmat2Param", [](const Workload &w) {
                 std::vector<double> l(w.nSites), s(w.nSites), k(w.nSites);
                 Bytes out;
                 append(out, dsgnmat2Param(w.design.data(), w.design.data(), w.design.data(),
                                           w.locCoeff.data(), w.scaleCoeff.data(),
                                           w.shapeCoeff.data(), w.nSites, 3, 3, 3, l.data(),
                                           s.data(), k.data()));
                 append(out, l);
                 append(out, s);
                 append(out, k);
                 return out;
               }});
  r.push_back({"dsgnmat2temptrend", [](const Workload &w) {
                 const int use[3] = {1, 0, 1};
                 std::vector<double> l(w.nObs), s(w.nObs), k(w.nObs);
                 dsgnmat2temptrend(w.tempDesign.data(), nullptr, w.tempDesign.data(),
                                   w.tempCoeff.data(), nullptr, w.tempCoeff.data(), w.nSites,
                                   w.nObs, use, 2, 2, 2, l.data(), s.data(), k.data());
                 Bytes out;
                 append(out, l);
                 append(out, s);
                 append(out, k);
                 return out;
               }});
  r.push_back({"dsgnmat2Alpha", [](const Workload &w) {
                 std::vector<double> a(w.nSites);
                 dsgnmat2Alpha(w.design.data(), w.locCoeff.data(), w.nSites, 3, a.data());
                 Bytes out;
                 append(out, a);
                 return out;
               }});
  r.push_back({"dsgnmat2Sigma2", [](const Workload &w) {
                 std::vector<double> s(w.nSites);
                 dsgnmat2Sigma2(w.design.data(), w.locCoeff.data(), w.nSites, 3, s.data());
                 Bytes out;
                 append(out, s);
                 return out;
               }});
  return r;
}

constexpr int kThreads = 12;
// Rounds of every routine in each phase; each round overlaps all threads.
constexpr int kRounds = 30;

// All threads wait here until the last one arrives, so that the calls after
// it overlap as much as they can.
class Barrier {
 public:
  explicit Barrier(int n) : n_(n) {}
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    const long generation = generation_;
    if (++arrived_ == n_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
    } else {
      cv_.wait(lock, [&] { return generation_ != generation; });
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_, arrived_ = 0;
  long generation_ = 0;
};

TEST(Concurrency, EveryRoutineFromManyThreadsGivesItsSingleThreadedBits) {
  const std::vector<Routine> routines = everyRoutine();
  const std::size_t n = routines.size();
  std::vector<Workload> workloads;
  for (int t = 0; t < kThreads; ++t) workloads.emplace_back(1000u + static_cast<unsigned>(t));

  // The reference: each thread's work done alone, on R's main thread.
  std::vector<std::vector<Bytes>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (const Routine &r : routines) expected[t].push_back(r.run(workloads[t]));
  // The workloads differ, so a routine that shared its result between
  // threads could not match every thread's reference.
  for (std::size_t k = 0; k < n; ++k)
    ASSERT_NE(expected[0][k], expected[1][k]) << routines[k].name << " ignores its inputs";

  Barrier barrier(kThreads);
  std::vector<std::vector<int>> mismatches(kThreads, std::vector<int>(n, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto check = [&](std::size_t k) {
        if (routines[k].run(workloads[t]) != expected[t][k]) ++mismatches[t][k];
      };
      // First every thread runs the same routine at the same time, where
      // state shared by its calls would be hit hardest...
      for (std::size_t k = 0; k < n; ++k) {
        barrier.wait();
        for (int round = 0; round < kRounds; ++round) check(k);
      }
      // ...then each walks all routines from its own starting point, so
      // that different routines overlap too.
      barrier.wait();
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t j = 0; j < n; ++j) check((j + static_cast<std::size_t>(t) * 7 + round) % n);
    });
  }
  for (std::thread &th : threads) th.join();

  for (int t = 0; t < kThreads; ++t)
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_EQ(mismatches[t][k], 0)
          << routines[k].name << " differed from its single-threaded result on thread " << t;
}

}  // namespace
