// Shared machinery of the fuzz targets: an embedded R (the library calls R's
// power, gamma and Bessel functions, which need an initialised R), a decoder
// that turns the fuzzer's bytes into counts, flags and adversarial numbers,
// and guarded arrays that catch any access outside the elements a call may
// touch.
#ifndef KESTRELBANNER_FUZZ_SUPPORT_H
#define KESTRELBANNER_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kbfuzz {

// Starts R once. The support library's LLVMFuzzerInitialize calls it for
// every target, so a target defines only LLVMFuzzerTestOneInput.
void startEmbeddedR();

// Prints what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const char *detail = "");

// Reads the fuzzer's bytes front to back. Once they run out every read
// yields its zero value, so any prefix of an input is an input too.
class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte();
  bool flag() { return (byte() & 1) != 0; }
  // A count in [lo, hi]; lo may be negative for the routines that define
  // what a negative count means.
  int count(int lo, int hi);
  // An int: mostly small, sometimes a boundary (INT_MIN, INT_MAX, ...) or
  // four raw bytes.
  int integer();
  // A double: one of the values numeric code gets wrong (0, -0, NaN, R's NA,
  // infinities, subnormals, the extremes, the library's own thresholds), a
  // moderate number with a fraction, or eight raw bytes.
  double real();
  // A moderate, finite double in about [-128, 128), for data where the
  // interesting part is the structure rather than the extremes.
  double moderate();

  bool exhausted() const { return pos_ >= size_; }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// An array of exactly n elements between two guard zones. The guards hold a
// pattern that no computation produces and are poisoned for
// AddressSanitizer, so a read or write outside [0, n) is reported at once;
// without ASan the pattern check still catches a write. Zero elements give a
// pointer to poisoned memory, so even a routine that should not touch the
// array at all is caught if it does.
template <typename T>
class Guarded {
 public:
  static constexpr std::size_t kGuard = 16;  // elements on each side

  explicit Guarded(std::size_t n, const char *name);
  ~Guarded();
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  T *data() { return block_ + kGuard; }
  const T *data() const { return block_ + kGuard; }
  std::size_t size() const { return n_; }
  T &operator[](std::size_t i) { return data()[i]; }

  // Element i still holds the pattern the array was created with.
  bool untouched(std::size_t i) const;
  bool allUntouched() const;
  bool allWritten() const;

  // Remembers the current content; unchanged() compares with it.
  void snapshot();
  // Aborts unless both guards still hold the pattern.
  void checkGuards() const;
  // Aborts unless the elements equal the snapshot (for inputs).
  void checkUnchanged() const;

  static T pattern();

 private:
  T *block_;
  std::size_t n_;
  const char *name_;
  std::vector<T> saved_;
};

// Fills an array with Input::real(), never the guard pattern.
void fillReal(Input &in, Guarded<double> &a);
void fillModerate(Input &in, Guarded<double> &a);

// Bit-for-bit equality of two doubles.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The checks every validating routine shares: it returns 0.0, or a negative
// penalty value, never NaN or a positive number.
void checkPenaltyValue(double value, const char *routine);

template <>
double Guarded<double>::pattern();
template <>
int Guarded<int>::pattern();
extern template class Guarded<double>;
extern template class Guarded<int>;

}  // namespace kbfuzz

#endif
