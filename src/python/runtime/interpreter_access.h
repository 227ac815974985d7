#pragma once

// How threads of the module runtime reach the interpreter. Such a thread may
// outlive the interpreter (a download still running at exit), so it never takes
// the interpreter lock directly: it enters a process-wide gate first, and
// shutdown_runtime closes the gate before the interpreter finalises. A refused
// entry means "do not touch Python any more": drop or leak Python state instead.

#include <chrono>

#include "python/binding/python.h"

namespace nuv::python {

// Holds the interpreter lock for the scope, if the gate admits the thread.
// Never use it on a thread that already holds the lock.
class InterpreterAccess {
 public:
  InterpreterAccess() noexcept;
  ~InterpreterAccess();
  InterpreterAccess(const InterpreterAccess&) = delete;
  InterpreterAccess& operator=(const InterpreterAccess&) = delete;

  // True when the lock is held and Python may be used.
  explicit operator bool() const noexcept { return admitted_; }

 private:
  bool admitted_;
  PyGILState_STATE state_{};
};

// Keeps the calling thread's interpreter thread state from one access to the
// next; call inside an admitted InterpreterAccess. Without it each access makes
// and frees a thread state, a large share of completing one future. The state
// is left to the interpreter, which frees it when it finalises.
void keep_thread_state() noexcept;

// Closes the gate for good and waits, until `deadline`, for the threads inside
// it to leave; true when none is left. Called without the interpreter lock.
bool close_interpreter_access(std::chrono::steady_clock::time_point deadline) noexcept;

// An owned reference that any thread may drop: without the interpreter lock it
// goes through InterpreterAccess, and once the gate is closed the reference is
// leaked on purpose (the process is exiting).
class SharedPyRef {
 public:
  SharedPyRef() noexcept = default;
  // Takes a new reference (lock held).
  static SharedPyRef borrow(PyObject* object) noexcept;
  SharedPyRef(SharedPyRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  SharedPyRef& operator=(SharedPyRef&& other) noexcept;
  SharedPyRef(const SharedPyRef&) = delete;
  SharedPyRef& operator=(const SharedPyRef&) = delete;
  ~SharedPyRef() { reset(); }

  PyObject* get() const noexcept { return object_; }
  void reset() noexcept;

 private:
  PyObject* object_ = nullptr;
};

}  // namespace nuv::python
