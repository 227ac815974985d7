#include "python/runtime/runtime_slot.h"

#include <mutex>
#include <system_error>

#include "client/async_fork.h"
#include "python/binding/gil.h"
#include "python/runtime/interpreter_access.h"

namespace nuv::python {
namespace {

// The slot of one process. A forked child gets its own, which carries over
// whether the runtime was built and shut down, but not the runtime: the
// parent's threads did not come along, and its runtime (with whatever it held
// at the fork) stays in the parent's copy of the slot, never released here.
struct Slot {
  Slot() = default;
  explicit Slot(const Slot* parent) {
    if (parent == nullptr) return;
    built = parent->built;
    released = parent->released;
    workers = parent->workers;
  }
  std::mutex mutex;
  std::shared_ptr<ModuleRuntime> runtime;  // built in this process
  bool built = false;                      // installed by module_init, here or in a parent
  bool released = false;                   // taken out by shutdown_runtime, here or in a parent
  size_t workers = 0;
};

// Never destroyed: runtime threads may outlive static destruction.
Slot& slot() {
  static client::ProcessLocal<Slot> slots;
  return slots.get();
}

std::shared_ptr<ModuleRuntime> take_runtime() noexcept {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  s.released = true;
  return std::move(s.runtime);
}

PyObject* shutdown_runtime(PyObject*, PyObject*) {
  std::shared_ptr<ModuleRuntime> runtime = take_runtime();
  if (!runtime) Py_RETURN_NONE;  // a second or concurrent call
  {
    // Without the lock, so a runtime thread completing a future can finish.
    GilReleased released;
    const auto deadline = std::chrono::steady_clock::now() + kShutdownWait;
    runtime->shutdown(deadline);
    // From here no runtime thread touches the interpreter again, also one still
    // running a blocking task past the deadline.
    close_interpreter_access(deadline);
    runtime.reset();
  }
  Py_RETURN_NONE;
}

constexpr char kShutdownDoc[] =
    "shutdown_runtime()\n--\n\n"
    "Shuts the module's asynchronous runtime down, joining its worker and blocking threads.\n\n"
    "Registered with atexit, so it runs at the very start of interpreter finalisation, while\n"
    "the interpreter and every thread state are still fully alive. Each awaitable call is\n"
    "completed on a runtime thread, which takes the interpreter lock to resolve the asyncio\n"
    "future and then drops the Python objects the call captured. A completion still in\n"
    "flight when the interpreter finalises would touch torn-down interpreter state and crash\n"
    "the process. Shutting the runtime down with the interpreter lock released lets any\n"
    "in-flight completion take the lock and finish, so that no runtime thread touches Python\n"
    "after this function returns. Waits at most 10 seconds for the runtime's threads.";

PyMethodDef shutdown_definition = {"shutdown_runtime", shutdown_runtime, METH_NOARGS, kShutdownDoc};

}  // namespace

bool runtime_was_built() noexcept {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.built;
}

void install_runtime(std::shared_ptr<ModuleRuntime> runtime) noexcept {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.built) return;
  s.workers = runtime->worker_count();
  s.runtime = std::move(runtime);
  s.built = true;
}

std::shared_ptr<ModuleRuntime> current_runtime() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.runtime) return s.runtime;
  if (!s.built || s.released) raise(PyExc_RuntimeError, "the nuv_sdk asynchronous runtime has been shut down");
  // A forked child: the first call that needs the runtime builds this
  // process's own, with as many workers as the parent's.
  try {
    s.runtime = ModuleRuntime::build(s.workers);
  } catch (const std::system_error& error) {
    PyErr_Format(PyExc_RuntimeError, "failed to build the nuv_sdk asynchronous runtime: %s",
                 error.code().message().c_str());
    throw_python_error();
  }
  return s.runtime;
}

std::weak_ptr<ModuleRuntime> runtime_reference() noexcept {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.runtime;
}

PyMethodDef* shutdown_runtime_definition() noexcept { return &shutdown_definition; }

}  // namespace nuv::python
