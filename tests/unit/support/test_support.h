// Helpers shared by the unit tests.
#ifndef KESTRELBANNER_TESTS_SUPPORT_H
#define KESTRELBANNER_TESTS_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kestrelbanner.h"

#define R_NO_REMAP
#include <R_ext/Arith.h>
#include <Rmath.h>

namespace kbtest {

// A value no routine computes, to show which elements a call left untouched.
constexpr double kSentinel = -123456.789;

inline std::vector<double> sentinels(std::size_t n) {
  return std::vector<double>(n, kSentinel);
}

// Penalty value of a failed check whose amount is x.
inline double penaltyOf(double x) { return x * x * -1e15; }

inline double nan() { return std::numeric_limits<double>::quiet_NaN(); }
inline double inf() { return std::numeric_limits<double>::infinity(); }

// Bit-for-bit equality, for results whose order of arithmetic is fixed.
inline bool sameBits(double a, double b) {
  std::uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  return ua == ub;
}

inline bool isNA(double x) { return R_IsNA(x) != 0; }

}  // namespace kbtest

#endif
