#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// Releases the interpreter lock for a native call on a thread that holds it; the
// lock is taken back when the scope ends, also when the call throws. Nothing
// inside may touch a Python object.
class GilReleased {
 public:
  GilReleased() noexcept : state_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* state_;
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
  GilHeld() noexcept : state_(PyGILState_Ensure()) {}
  ~GilHeld() { PyGILState_Release(state_); }
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace nuv::python
