#include "python/runtime/interpreter_access.h"

#include <condition_variable>
#include <mutex>

#include "client/async_fork.h"
#include "python/binding/gil.h"

namespace nuv::python {
namespace {

struct Gate {
  Gate() = default;
  // A forked child has its own gate, closed when the parent's was: the threads
  // that were inside the parent's (and its mutex, if one held it) are gone.
  explicit Gate(const Gate* parent) : closed(parent != nullptr && parent->closed) {}
  std::mutex mutex;
  std::condition_variable left;
  bool closed = false;
  int inside = 0;
};

// Never destroyed: threads may still consult it while the process exits.
Gate& gate() {
  static client::ProcessLocal<Gate> gates;
  return gates.get();
}

bool enter() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (g.closed) return false;
  ++g.inside;
  return true;
}

void leave() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (--g.inside == 0) g.left.notify_all();
}

}  // namespace

InterpreterAccess::InterpreterAccess() noexcept : admitted_(enter()) {
  if (admitted_) state_ = ensure_gil_or_stop();
}

InterpreterAccess::~InterpreterAccess() {
  if (!admitted_) return;
  PyGILState_Release(state_);
  leave();
}

void keep_thread_state() noexcept {
  thread_local bool kept = false;
  if (kept) return;
  // One more hold of the thread state, never given back: its count stays
  // above zero, so releasing an access no longer deletes it.
  PyGILState_Ensure();
  kept = true;
}

bool close_interpreter_access(std::chrono::steady_clock::time_point deadline) noexcept {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  g.closed = true;
  return g.left.wait_until(lock, deadline, [&] { return g.inside == 0; });
}

SharedPyRef SharedPyRef::borrow(PyObject* object) noexcept {
  SharedPyRef ref;
  Py_XINCREF(object);
  ref.object_ = object;
  return ref;
}

SharedPyRef& SharedPyRef::operator=(SharedPyRef&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

void SharedPyRef::reset() noexcept {
  PyObject* object = object_;
  object_ = nullptr;
  if (object == nullptr) return;
  {
    // Once closed, the lock-state query itself is no longer trustworthy.
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (g.closed) return;
  }
  if (PyGILState_Check() != 0) {
    Py_DECREF(object);
    return;
  }
  InterpreterAccess access;
  if (access) Py_DECREF(object);
}

}  // namespace nuv::python
