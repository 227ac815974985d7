#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/sanitizers.h"

// Runs `body` in a child made by fork(), so the child has only the calling thread and
// the handlers registered with pthread_atfork run (a death test's clone() skips them).
// The child ends with _exit(body()): `body` reports failures as non-zero codes, since a
// test assertion in the child would not reach the parent's results. An exception that
// escapes `body` ends the child with kChildThrew: unwinding on into the frames the
// child shares with the parent would run their destructors there, and some wait for
// the parent's threads for good (a condition variable one of them waits on, say).
// Returns the child's
// exit code; -1 when fork failed, the child died by a signal, or it did not end within
// `limit`, in which case it is killed first. Under ThreadSanitizer a child forked from
// a program with threads cannot start threads of its own, so callers skip there.
namespace nuv::testing {

inline constexpr int kChildThrew = 99;

template <class Body>
int run_in_forked_child(Body&& body, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int code = kChildThrew;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return reaped == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline constexpr bool kForkedChildrenStartThreads =
#if defined(NUV_TEST_THREAD_SANITIZER)
    false;
#else
    true;
#endif

}  // namespace nuv::testing
