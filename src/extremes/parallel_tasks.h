// Independent tasks run on threads, each task writing only its own outputs.
//
// A task's outputs are formed by that task alone, in an order fixed by the
// task, so they are the same to the bit whichever thread takes it and
// however many there are. The tasks are taken as threads come free (a
// thread the system holds back does not hold up the rest), each worker
// knowing its own index for its scratch. fixed_chunks.h runs its rounds of
// chunks as such tasks, and merges their partial sums after each.
//
// R's rules, kept here:
// - The workers run `work` only, which must not call R (no allocation, no
//   warning, no error) and must not throw.
// - Every worker is joined before runTasks returns, so the caller may call
//   R (and R_CheckUserInterrupt, which longjmps) between two runs, when no
//   std::thread exists.
// - A thread that cannot be started is no failure: the threads that did
//   start and the main thread take its tasks.
#ifndef KESTRELBANNER_EXTREMES_PARALLEL_TASKS_H
#define KESTRELBANNER_EXTREMES_PARALLEL_TASKS_H

#include <algorithm>
#include <atomic>
#include <thread>

namespace kbx {

// Threads used at most, whatever is asked.
constexpr int kMaxThreads = 256;

// work(task, worker): task 0 <= task < nTasks on worker 0 <= worker <
// min(nThreads, nTasks) (0 being the main thread), any worker any task.
template <typename Work>
void runTasks(int nTasks, int nThreads, const Work &work) {
  const int threads = std::max(1, std::min(std::min(nThreads, nTasks), kMaxThreads));
  std::atomic<int> next{0};
  const auto take = [&](int worker) noexcept {
    for (int task = next.fetch_add(1); task < nTasks; task = next.fetch_add(1))
      work(task, worker);
  };
  if (threads == 1) {
    take(0);
    return;
  }
  std::thread workers[kMaxThreads];
  int started = 0;
  for (int w = 1; w < threads; ++w) {
    try {
      workers[started] = std::thread(take, w);
      ++started;
    } catch (...) {
      // Fewer threads: the others and the main thread take its tasks.
      break;
    }
  }
  take(0);
  for (int w = 0; w < started; ++w) workers[w].join();
}

}  // namespace kbx

#endif
