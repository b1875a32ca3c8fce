// Test entry point: starts one embedded R before any test runs.
#include <gtest/gtest.h>

#include "support/embedded_r.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kbsupport::startEmbeddedR();
  return RUN_ALL_TESTS();
}
