// Element-by-element comparison for the trend-surface tests.
#ifndef KESTRELBANNER_TESTS_TREND_EXPECT_H
#define KESTRELBANNER_TESTS_TREND_EXPECT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "support/test_support.h"

namespace trendtest {

// Bit equality, except that any NaN matches a NaN: the NaN of inf / inf
// carries a sign and payload that the expectation need not spell out.
inline ::testing::AssertionResult sameValue(double got, double want) {
  if (std::isnan(want) ? std::isnan(got) : kbtest::sameBits(got, want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "got " << got << ", want " << want;
}

// Every element of `got` against `want`; the index names the failing one.
inline void expectElements(const std::vector<double> &got, const std::vector<double> &want,
                           const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(sameValue(got[i], want[i])) << what << "[" << i << "]";
}

}  // namespace trendtest

#endif
