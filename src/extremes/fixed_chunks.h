// Work split into fixed chunks and run on threads in rounds, so that sums
// over the chunks do not depend on the thread count.
//
// The caller splits its work into nChunks chunks whose boundaries depend on
// the problem alone. A round gives one chunk to each of up to nThreads
// threads (the main thread takes the first itself), each writing into its
// own slot of partial sums; when every worker of the round has been joined,
// the main thread merges the round's slots in chunk order. Chunk c is always
// formed in the same order of operations and merged c-th, so every total is
// the same to the bit for 1, 2 or any number of threads.
//
// R's rules, kept here:
// - The workers run `work` only, which must not call R (no allocation, no
//   warning, no error) and must not throw; a worker that throws anyway is
//   caught in its thread and reported, never propagated across the pool.
// - An interrupt is polled (R_CheckUserInterrupt, which longjmps) on the
//   main thread between rounds, when no worker exists and no C++ object that
//   owns memory is alive: the std::thread handles live inside runRound,
//   which has returned with all of them joined.
// - A thread that cannot be started (std::system_error, or any failure to
//   create it) is no failure: its chunk runs on the main thread, after the
//   round's started workers, into the same slot, so the result is the same.
#ifndef KESTRELBANNER_EXTREMES_FIXED_CHUNKS_H
#define KESTRELBANNER_EXTREMES_FIXED_CHUNKS_H

#include <algorithm>
#include <atomic>
#include <thread>

#include "extremes/r_call.h"

namespace kbx {

// Threads used at most, whatever is asked: more would only add slots.
constexpr int kMaxThreads = 256;

namespace fixed_chunks_detail {

// Runs chunks first .. first + count - 1 of a round into slots 0 .. count-1.
// Returns false if a chunk's work threw (its slot is then incomplete).
template <typename Work>
bool runRound(int first, int count, const Work &work) {
  std::atomic<bool> failed{false};
  const auto guarded = [&](int chunk, int slot) noexcept {
    try {
      work(chunk, slot);
    } catch (...) {
      failed.store(true);
    }
  };
  std::thread workers[kMaxThreads];
  bool started[kMaxThreads] = {false};
  for (int s = 1; s < count; ++s) {
    try {
      workers[s] = std::thread(guarded, first + s, s);
      started[s] = true;
    } catch (...) {
      // Left to the main thread below.
    }
  }
  guarded(first, 0);
  for (int s = 1; s < count; ++s)
    if (!started[s]) guarded(first + s, s);
  for (int s = 1; s < count; ++s)
    if (started[s]) workers[s].join();
  return !failed.load();
}

}  // namespace fixed_chunks_detail

// work(chunk, slot): forms chunk `chunk`'s partial sums into slot `slot`
// (0 <= slot < the round's size <= nThreads), off the main thread.
// merge(chunk, slot): adds them into the totals, on the main thread, in
// chunk order. Returns false if some chunk's work threw, after stopping at
// the end of that round.
template <typename Work, typename Merge>
bool runFixedChunks(int nChunks, int nThreads, const Work &work, const Merge &merge) {
  const int perRound = std::max(1, std::min({nThreads, kMaxThreads, nChunks}));
  for (int first = 0; first < nChunks; first += perRound) {
    if (first > 0) R_CheckUserInterrupt();
    const int count = std::min(perRound, nChunks - first);
    if (!fixed_chunks_detail::runRound(first, count, work)) return false;
    for (int s = 0; s < count; ++s) merge(first + s, s);
  }
  return true;
}

}  // namespace kbx

#endif
