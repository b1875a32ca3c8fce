// R CMD INSTALL links a package's library with the C++ compiler only when
// src/ holds a C++ file at its top level; the library's own sources all live
// in subfolders. This file is that top-level file, and it checks at compile
// time what the .C interface takes for granted: R hands integer vectors over
// as arrays of 32-bit ints and double vectors as arrays of IEEE doubles, and
// every routine reads them through int and double pointers.
#include <climits>
#include <limits>

static_assert(sizeof(int) == 4 && INT_MAX == 2147483647,
              "R's integers are 32-bit; int must be too");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559,
              "R's doubles are IEEE 754 binary64; double must be too");
