// Work split into fixed chunks and run on threads in rounds, so that sums
// over the chunks do not depend on the thread count.
//
// The caller splits its work into nChunks chunks whose boundaries depend on
// the problem alone. A round holds kChunksPerThread chunks for each of up to
// nThreads threads (the main thread among them); the threads take the
// round's chunks one at a time, in whatever order they come free, each chunk
// writing into its own slot of partial sums. When every worker of the round
// has been joined, the main thread merges the round's slots in chunk order.
// Chunk c is always formed in the same order of operations and merged c-th,
// so every total is the same to the bit for 1, 2 or any number of threads;
// taking chunks as threads come free keeps a thread that the system holds
// back (a loaded machine) from holding up the others until the round ends.
//
// R's rules, kept here:
// - The workers run `work` only, which must not call R (no allocation, no
//   warning, no error) and must not throw; a worker that throws anyway is
//   caught in its thread and reported, never propagated across the pool.
// - An interrupt is polled (R_CheckUserInterrupt, which longjmps) on the
//   main thread between rounds, when no worker exists and no C++ object that
//   owns memory is alive: the std::thread handles live inside runTasks
//   (parallel_tasks.h), which has returned with all of them joined.
// - A thread that cannot be started (std::system_error, or any failure to
//   create it) is no failure: the threads that did start and the main
//   thread take its chunks, into the same slots, so the result is the same.
#ifndef KESTRELBANNER_EXTREMES_FIXED_CHUNKS_H
#define KESTRELBANNER_EXTREMES_FIXED_CHUNKS_H

#include <algorithm>
#include <atomic>

#include "extremes/parallel_tasks.h"
#include "extremes/r_call.h"

namespace kbx {

// Chunks in a round per thread: slots in flight, against rounds' barriers.
constexpr int kChunksPerThread = 4;

// The most slots of partial sums a run of nThreads threads over nChunks
// chunks uses: the callers size their scratch by it.
inline int chunkSlots(int nChunks, int nThreads) {
  const int threads = std::max(1, std::min(nThreads, kMaxThreads));
  return std::max(1, std::min(nChunks, threads * kChunksPerThread));
}

namespace fixed_chunks_detail {

// Runs chunks first .. first + count - 1 of a round into slots 0 .. count-1
// on the main thread and up to nThreads - 1 workers. Returns false if a
// chunk's work threw (its slot is then incomplete).
template <typename Work>
bool runRound(int first, int count, int nThreads, const Work &work) {
  std::atomic<bool> failed{false};
  runTasks(count, nThreads, [&](int slot, int) noexcept {
    try {
      work(first + slot, slot);
    } catch (...) {
      failed.store(true);
    }
  });
  return !failed.load();
}

}  // namespace fixed_chunks_detail

// work(chunk, slot): forms chunk `chunk`'s partial sums into slot `slot`
// (0 <= slot < chunkSlots(nChunks, nThreads)), on any thread.
// merge(chunk, slot): adds them into the totals, on the main thread, in
// chunk order. Returns false if some chunk's work threw, after stopping at
// the end of that round.
template <typename Work, typename Merge>
bool runFixedChunks(int nChunks, int nThreads, const Work &work, const Merge &merge) {
  const int threads = std::max(1, std::min(nThreads, kMaxThreads));
  const int perRound = chunkSlots(nChunks, threads);
  for (int first = 0; first < nChunks; first += perRound) {
    if (first > 0) R_CheckUserInterrupt();
    const int count = std::min(perRound, nChunks - first);
    if (!fixed_chunks_detail::runRound(first, count, threads, work)) return false;
    for (int s = 0; s < count; ++s) merge(first + s, s);
  }
  return true;
}

}  // namespace kbx

#endif
