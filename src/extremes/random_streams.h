// Random numbers for native code that runs off R's main thread, where R's
// own generator must not be called.
//
// Philox4x32-10 (Salmon, Moraes, Dror and Shaw 2011, "Parallel random
// numbers: as easy as 1, 2, 3"): a counter-based generator, a keyed
// bijection of a 128-bit counter, so that the value at any counter is known
// without drawing the ones before it. A stream is a key, a field index and
// a stream tag: its i-th block of four 32-bit words is Philox at the counter
// (i low, i high, tag, field). Streams of different fields or tags share no
// counter, so they do not overlap, whatever order or thread draws them.
//
// From the blocks:
//   uniform   53 bits of a word pair (the first word the high one); open0
//             gives (0, 1], for logs, closed0 gives [0, 1), for angles;
//   normal    Box-Muller in double precision: one block gives one pair,
//             r = sqrt(-2 log u1) with u1 in (0, 1], the angle 2 pi u2 with
//             u2 in [0, 1); normal i is the cosine (i even) or the sine
//             (i odd) of pair i / 2;
//   exponential  -log(u), u in (0, 1]: two per block, exponential i from
//             word pair i % 2 of block i / 2.
#ifndef KESTRELBANNER_EXTREMES_RANDOM_STREAMS_H
#define KESTRELBANNER_EXTREMES_RANDOM_STREAMS_H

#include <array>
#include <cmath>
#include <cstdint>

namespace kbx {

using PhiloxBlock = std::array<std::uint32_t, 4>;
using PhiloxKey = std::array<std::uint32_t, 2>;

// The generator's published constants: the round multipliers and the Weyl
// increments of the key (the golden ratio and sqrt(3) - 1 in 32 bits).
constexpr std::uint32_t kPhiloxM0 = 0xD2511F53u;
constexpr std::uint32_t kPhiloxM1 = 0xCD9E8D57u;
constexpr std::uint32_t kPhiloxW0 = 0x9E3779B9u;
constexpr std::uint32_t kPhiloxW1 = 0xBB67AE85u;
constexpr int kPhiloxRounds = 10;

inline PhiloxBlock philox4x32(PhiloxBlock ctr, PhiloxKey key) {
  for (int round = 0; round < kPhiloxRounds; ++round) {
    if (round > 0) {
      key[0] += kPhiloxW0;
      key[1] += kPhiloxW1;
    }
    const std::uint64_t p0 = static_cast<std::uint64_t>(kPhiloxM0) * ctr[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(kPhiloxM1) * ctr[2];
    const std::uint32_t hi0 = static_cast<std::uint32_t>(p0 >> 32);
    const std::uint32_t lo0 = static_cast<std::uint32_t>(p0);
    const std::uint32_t hi1 = static_cast<std::uint32_t>(p1 >> 32);
    const std::uint32_t lo1 = static_cast<std::uint32_t>(p1);
    ctr = {hi1 ^ ctr[1] ^ key[0], lo1, hi0 ^ ctr[3] ^ key[1], lo0};
  }
  return ctr;
}

constexpr double kTwoPow53Inverse = 1.0 / 9007199254740992.0;  // 2^-53
constexpr double kTwoPi = 6.283185307179586476925286766559;

// 53 bits of the words hi, lo: the top 32 of hi then the top 21 of lo.
inline std::uint64_t bits53(std::uint32_t hi, std::uint32_t lo) {
  return ((static_cast<std::uint64_t>(hi) << 32) | lo) >> 11;
}
inline double uniformOpen0(std::uint32_t hi, std::uint32_t lo) {
  return static_cast<double>(bits53(hi, lo) + 1) * kTwoPow53Inverse;
}
inline double uniformClosed0(std::uint32_t hi, std::uint32_t lo) {
  return static_cast<double>(bits53(hi, lo)) * kTwoPow53Inverse;
}

// The tags of a field's streams.
enum class StreamTag : std::uint32_t { normals = 0, poisson = 1, chiSquared = 2 };

class RandomStream {
 public:
  RandomStream(PhiloxKey key, std::uint32_t field, StreamTag tag)
      : key_(key), field_(field), tag_(static_cast<std::uint32_t>(tag)) {}

  PhiloxBlock block(std::uint64_t i) const {
    return philox4x32({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i >> 32),
                       tag_, field_},
                      key_);
  }

  // The normals i and i + 1 for an even i: one Box-Muller pair.
  void normalPair(std::uint64_t i, double *out) const {
    const PhiloxBlock b = block(i / 2);
    const double r = std::sqrt(-2.0 * std::log(uniformOpen0(b[0], b[1])));
    const double angle = kTwoPi * uniformClosed0(b[2], b[3]);
    out[0] = r * std::cos(angle);
    out[1] = r * std::sin(angle);
  }

  double normal(std::uint64_t i) const {
    double pair[2];
    normalPair(i - i % 2, pair);
    return pair[i % 2];
  }

  // The normals first, ..., first + count - 1, one block per pair.
  void normals(std::uint64_t first, std::uint64_t count, double *out) const {
    std::uint64_t i = first;
    const std::uint64_t end = first + count;
    if (i < end && i % 2 == 1) *out++ = normal(i++);
    for (; i + 1 < end; i += 2, out += 2) normalPair(i, out);
    if (i < end) *out = normal(i);
  }

  double exponential(std::uint64_t i) const {
    const PhiloxBlock b = block(i / 2);
    const int w = static_cast<int>(i % 2) * 2;
    return -std::log(uniformOpen0(b[w], b[w + 1]));
  }

 private:
  PhiloxKey key_;
  std::uint32_t field_;
  std::uint32_t tag_;
};

}  // namespace kbx

#endif
