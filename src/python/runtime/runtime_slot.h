#pragma once

// The process-wide slot of the module runtime. module_init fills it once;
// shutdown_runtime (registered with atexit) takes the runtime out for good.
// Code that needs the runtime asks current_runtime(), which raises after the
// shut-down instead of touching a released runtime. A forked child, which has
// none of the parent's runtime threads, builds its own runtime on first use.

#include <memory>

#include "python/binding/py_ref.h"
#include "python/runtime/module_runtime.h"

namespace nuv::python {

// True once a runtime was ever stored (also after it was released).
bool runtime_was_built() noexcept;

// Stores the runtime; only the first call has an effect (a forked child
// inherits what its parent stored).
void install_runtime(std::shared_ptr<ModuleRuntime> runtime) noexcept;

// The running runtime, shared for as long as the caller keeps it; in a forked
// child, first built there (RuntimeError when that fails). After
// shutdown_runtime: RuntimeError "the nuv_sdk asynchronous runtime has been
// shut down" and PyErrorSet. Call with the interpreter lock held.
std::shared_ptr<ModuleRuntime> current_runtime();

// A non-owning view for code that must not keep the runtime alive.
std::weak_ptr<ModuleRuntime> runtime_reference() noexcept;

// The definition of shutdown_runtime(): the module makes a function object of
// it for atexit and never adds it to the module.
PyMethodDef* shutdown_runtime_definition() noexcept;

// How long shutdown_runtime waits for the runtime's threads.
inline constexpr std::chrono::seconds kShutdownWait{10};

}  // namespace nuv::python
