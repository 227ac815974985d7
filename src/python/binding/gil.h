#pragma once

// The interpreter lock around native calls.
//
// While the interpreter finalises, a daemon thread that asks for the lock back
// is ended by the interpreter with pthread_exit, which unwinds the thread's
// stack as a forced unwind (abi::__forced_unwind). A daemon audio thread inside
// process() at interpreter exit meets exactly that. Every frame between taking
// the lock back and the interpreter must let the unwind pass: no noexcept on the
// way, and a catch (...) rethrows abi::__forced_unwind. The call boundary
// (call_boundary.h) does so; the owned references destroyed on the way are left
// alone, since the thread no longer holds the lock (interpreter_refused_thread).

#include <exception>

#include "python/binding/python.h"

namespace nuv::python {

// True once the finalising interpreter has refused this thread the lock: the
// thread is unwinding to its end and must not touch a Python object again.
bool interpreter_refused_thread() noexcept;

// PyEval_RestoreThread that lets the interpreter's forced unwind pass, marking
// the thread as refused first.
void restore_thread(PyThreadState* state);

// Takes the lock on a thread that does not hold it, where no unwind may start
// (a noexcept frame, or while another exception unwinds): a thread the
// finalising interpreter refuses is stopped for good there. Returns only with
// the lock held.
PyGILState_STATE ensure_gil_or_stop() noexcept;
void restore_thread_or_stop(PyThreadState* state) noexcept;

// Releases the interpreter lock for a native call on a thread that holds it; the
// lock is taken back when the scope ends, also when the call throws. Nothing
// inside may touch a Python object.
class GilReleased {
 public:
  GilReleased() noexcept : state_(PyEval_SaveThread()), unwinding_(std::uncaught_exceptions()) {}
  // Not noexcept: taking the lock back may end the thread (see above).
  ~GilReleased() noexcept(false) {
    if (std::uncaught_exceptions() == unwinding_) {
      restore_thread(state_);
    } else {
      // The native call threw: a second unwind cannot start during this one.
      restore_thread_or_stop(state_);
    }
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* state_;
  int unwinding_;
};

template <class F>
decltype(auto) without_gil(F&& native_call) {
  GilReleased released;
  return native_call();
}

// Holds the interpreter lock on a thread that may or may not hold it already.
// Only for threads that the interpreter is known to outlive (the caller's
// threads); runtime threads use InterpreterAccess, which can be refused.
class GilHeld {
 public:
  GilHeld() noexcept : state_(ensure_gil_or_stop()) {}
  ~GilHeld() { PyGILState_Release(state_); }
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace nuv::python
