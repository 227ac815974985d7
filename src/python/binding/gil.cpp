/*
 * Wraps the calls that take the interpreter lock back, so that a finalising interpreter's forced
 * unwind either passes with the thread marked as refused, or, where no unwind may start, the
 * thread is parked for good.
 */
#include "python/binding/gil.h"

#include <cxxabi.h>
#include <unistd.h>

namespace nuv::python {
namespace {

thread_local bool refused = false;

// The process is exiting: the thread waits for it without touching anything.
[[noreturn]] void stop_thread() noexcept {
  for (;;) pause();
}

}  // namespace

bool interpreter_refused_thread() noexcept { return refused; }

void restore_thread(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // Set before rethrowing, so the PyRef destructors that the unwind runs skip their decrefs.
    refused = true;
    throw;
  }
}

void restore_thread_or_stop(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    stop_thread();
  }
}

PyGILState_STATE ensure_gil_or_stop() noexcept {
  try {
    return PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    stop_thread();
  }
}

}  // namespace nuv::python
