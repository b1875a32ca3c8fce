#include "support/fuzz_support.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#endif
#ifndef KB_POISON
#define KB_POISON(p, n) ((void)(p), (void)(n))
#define KB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#define R_NO_REMAP
#include <R_ext/Arith.h>

#include "support/embedded_r.h"

namespace kbfuzz {

void startEmbeddedR() {
  static bool started = false;
  if (started) return;
  started = true;
  kbsupport::startEmbeddedR();
}

}  // namespace kbfuzz

// libFuzzer calls this once before the first input, in every target.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kbfuzz::startEmbeddedR();
  return 0;
}

namespace kbfuzz {

void fail(const char *what, const char *detail) {
  std::fprintf(stderr, "kestrelbanner fuzz check failed: %s %s\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

// ---- Input -----------------------------------------------------------------

std::uint8_t Input::byte() { return pos_ < size_ ? data_[pos_++] : 0; }

int Input::count(int lo, int hi) {
  const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
  return lo + static_cast<int>(byte() % span);
}

int Input::integer() {
  static const int kBoundaries[] = {0, 1, -1, 2, -2, 3, 5, 6, INT_MAX, INT_MIN, INT_MAX - 1,
                                    INT_MIN + 1, 46340, 46341, 65536, -65536};
  const std::uint8_t selector = byte();
  if (selector < 160) return static_cast<int>(selector % 16) - 4;  // -4 .. 11
  if (selector < 240) return kBoundaries[selector % (sizeof kBoundaries / sizeof *kBoundaries)];
  std::uint32_t raw = 0;
  for (int k = 0; k < 4; ++k) raw = (raw << 8) | byte();
  int value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

double Input::moderate() {
  // A signed 16-bit number in units of 1/256.
  const std::int16_t raw = static_cast<std::int16_t>((byte() << 8) | byte());
  return raw / 256.0;
}

double Input::real() {
  const double inf = std::numeric_limits<double>::infinity();
  // Built on the first call, after R has started and set R_NaReal.
  static const double kSpecials[] = {
      0.0,
      -0.0,
      std::numeric_limits<double>::quiet_NaN(),
      R_NaReal,
      inf,
      -inf,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(),
      DBL_MIN / 4,  // a subnormal with a few bits
      DBL_MIN,
      DBL_MAX,
      -DBL_MAX,
      1e300,
      -1e300,
      1e-300,
      1.0,
      -1.0,
      0.5,
      2.0,
      -0.5,
      2.220446049250313e-16,  // 2^-52, the smallest admissible smooth
      100.0,
      101.0,
      127.5,
      128.0,
      1e5,
      std::nextafter(1e5, inf),
      1e7,
      1e-10,
      1.0 - 1.1102230246251565e-16,
      1.0 + 2.220446049250313e-16,
      -1e15,
  };
  const std::uint8_t selector = byte();
  if (selector < 96) return kSpecials[selector % (sizeof kSpecials / sizeof *kSpecials)];
  if (selector < 224) return moderate();
  std::uint64_t raw = 0;
  for (int k = 0; k < 8; ++k) raw = (raw << 8) | byte();
  double value;
  std::memcpy(&value, &raw, sizeof value);
  // The guard pattern is reserved: an input holding it could be copied to
  // an output and look like an untouched element.
  if (sameBits(value, Guarded<double>::pattern())) value = std::numeric_limits<double>::quiet_NaN();
  return value;
}

void fillReal(Input &in, Guarded<double> &a) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.real();
}

void fillModerate(Input &in, Guarded<double> &a) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.moderate();
}

void checkPenaltyValue(double value, const char *routine) {
  if (!(value == 0.0 || value < 0.0)) fail("returned neither 0 nor a penalty value:", routine);
}

// ---- Guarded arrays ----------------------------------------------------------

template <>
double Guarded<double>::pattern() {
  // A signalling NaN with a payload of its own. Arithmetic never yields a
  // signalling NaN, and Input::real() never hands this one to a routine.
  const std::uint64_t bits = 0x7FF0BADF00D0C0DEull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

template <>
int Guarded<int>::pattern() {
  return 0x5A5A5A5A;
}

namespace {

template <typename T>
bool isPattern(const T &value) {
  const T p = Guarded<T>::pattern();
  return std::memcmp(&value, &p, sizeof(T)) == 0;
}

}  // namespace

template <typename T>
Guarded<T>::Guarded(std::size_t n, const char *name) : n_(n), name_(name) {
  // One block: guard, the n elements, guard. kGuard elements keep the body
  // on an 8-byte boundary, where ASan can poison right up to it.
  block_ = static_cast<T *>(std::malloc((n + 2 * kGuard) * sizeof(T)));
  if (block_ == nullptr) fail("out of memory for", name);
  for (std::size_t i = 0; i < n + 2 * kGuard; ++i) block_[i] = pattern();
  KB_POISON(block_, kGuard * sizeof(T));
  KB_POISON(block_ + kGuard + n, kGuard * sizeof(T));
}

template <typename T>
Guarded<T>::~Guarded() {
  KB_UNPOISON(block_, (n_ + 2 * kGuard) * sizeof(T));
  std::free(block_);
}

template <typename T>
bool Guarded<T>::untouched(std::size_t i) const {
  return isPattern(data()[i]);
}

template <typename T>
bool Guarded<T>::allUntouched() const {
  for (std::size_t i = 0; i < n_; ++i)
    if (!untouched(i)) return false;
  return true;
}

template <typename T>
bool Guarded<T>::allWritten() const {
  for (std::size_t i = 0; i < n_; ++i)
    if (untouched(i)) return false;
  return true;
}

template <typename T>
void Guarded<T>::snapshot() {
  saved_.assign(data(), data() + n_);
}

template <typename T>
void Guarded<T>::checkGuards() const {
  KB_UNPOISON(block_, kGuard * sizeof(T));
  KB_UNPOISON(block_ + kGuard + n_, kGuard * sizeof(T));
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (!isPattern(block_[i])) fail("write before the start of", name_);
    if (!isPattern(block_[kGuard + n_ + i])) fail("write past the end of", name_);
  }
  KB_POISON(block_, kGuard * sizeof(T));
  KB_POISON(block_ + kGuard + n_, kGuard * sizeof(T));
}

template <typename T>
void Guarded<T>::checkUnchanged() const {
  if (saved_.size() != n_ ||
      (n_ > 0 && std::memcmp(saved_.data(), data(), n_ * sizeof(T)) != 0))
    fail("an input array was modified:", name_);
}

template class Guarded<double>;
template class Guarded<int>;

}  // namespace kbfuzz
