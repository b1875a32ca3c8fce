// Running code while memory cannot be had, to test what a routine does when
// its allocation fails.
//
// The code runs in a forked child whose address space is capped just above
// what it already uses (setrlimit RLIMIT_AS), so that any allocation larger
// than the headroom fails: malloc then has neither a new mapping nor a
// larger heap to give. Small requests may still be served from memory the
// process already holds, so the code under test should ask for more than the
// headroom. The parent collects the child's verdict through a pipe.
//
// Sanitizers and valgrind replace malloc and reserve large shadow regions,
// so the cap means nothing (or kills the tool) there; tests call
// KB_REQUIRE_FAILING_ALLOCATIONS() first, which skips them in that case.
//
// Use:
//   TEST(X, Y) {
//     KB_REQUIRE_FAILING_ALLOCATIONS();
//     kbtest::expectUnderFailingAllocations([] {
//       ... call the routine ...
//       return kbtest::ChildVerdict::fail("what went wrong");  // or pass()
//     });
//   }
#ifndef KESTRELBANNER_TESTS_SUPPORT_ALLOCATION_FAILURE_H
#define KESTRELBANNER_TESTS_SUPPORT_ALLOCATION_FAILURE_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KB_HAVE_VALGRIND_H 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KB_UNDER_ASAN 1
#endif
#endif

namespace kbtest {

// What the child reports: pass, or a message (kept in a fixed buffer, since
// the child may not be able to allocate one).
struct ChildVerdict {
  bool ok;
  char message[256];

  static ChildVerdict pass() {
    ChildVerdict v{};
    v.ok = true;
    return v;
  }
  static ChildVerdict fail(const char *what) {
    ChildVerdict v{};
    v.ok = false;
    std::snprintf(v.message, sizeof v.message, "%s", what);
    return v;
  }
};

// Why failing allocations cannot be arranged in this process, or nullptr.
inline const char *failingAllocationsUnavailable() {
#if defined(KB_UNDER_ASAN)
  return "the address sanitizer's allocator ignores the address-space cap";
#else
#if defined(KB_HAVE_VALGRIND_H)
  if (RUNNING_ON_VALGRIND) return "valgrind's allocator ignores the address-space cap";
#endif
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr)
    return "valgrind's allocator ignores the address-space cap";
  return nullptr;
#endif
}

#define KB_REQUIRE_FAILING_ALLOCATIONS()                                         \
  do {                                                                           \
    if (const char *kbWhyNot = ::kbtest::failingAllocationsUnavailable())        \
      GTEST_SKIP() << "allocation failure cannot be arranged: " << kbWhyNot;    \
  } while (0)

// Bytes of address space this process has mapped now, or 0 if unknown.
inline std::size_t mappedBytes() {
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  if (read != 1) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs body() in a child whose address space may grow by at most headroom
// bytes, and reports a test failure in the parent unless the child ran to
// its end and body() passed.
template <typename Body>
void expectUnderFailingAllocations(Body body, std::size_t headroom = 16u << 20) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0) << std::strerror(errno);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);

  if (pid == 0) {
    close(fds[0]);
    ChildVerdict verdict = ChildVerdict::fail("could not read this process's size");
    const std::size_t now = mappedBytes();
    if (now != 0) {
      struct rlimit cap;
      cap.rlim_cur = now + headroom;
      cap.rlim_max = now + headroom;
      if (setrlimit(RLIMIT_AS, &cap) != 0)
        verdict = ChildVerdict::fail("setrlimit(RLIMIT_AS) refused");
      else
        verdict = body();
    }
    const ssize_t written = write(fds[1], &verdict, sizeof verdict);
    // _exit: no atexit handlers, no flushing of the parent's buffers, no R
    // shutdown in the child.
    _exit(written == static_cast<ssize_t>(sizeof verdict) ? 0 : 3);
  }

  close(fds[1]);
  ChildVerdict verdict{};
  std::size_t got = 0;
  while (got < sizeof verdict) {
    const ssize_t n = read(fds[0], reinterpret_cast<char *>(&verdict) + got, sizeof verdict - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child was killed by signal " << WTERMSIG(status);
  } else if (got != sizeof verdict) {
    ADD_FAILURE() << "the child ended without a verdict (exit status "
                  << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  } else if (!verdict.ok) {
    verdict.message[sizeof verdict.message - 1] = '\0';
    ADD_FAILURE() << verdict.message;
  }
}

}  // namespace kbtest

#endif
