// The extension module nuv_sdk: the import entry, the module body and the
// registration of its functions and classes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "python/analysis_result.h"
#include "python/analyzer.h"
#include "python/analyzer_pair.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/numpy_api.h"
#include "python/collector.h"
#include "python/error.h"
#include "python/file_analyzer.h"
#include "python/model.h"
#include "python/module_functions.h"
#include "python/otel_config.h"
#include "python/parameters.h"
#include "python/processor.h"
#include "python/processor_async.h"
#include "python/processor_config.h"
#include "python/processor_context.h"
#include "python/runtime/module_runtime.h"
#include "python/runtime/runtime_slot.h"
#include "python/runtime/thread_count.h"
#include "python/vad.h"
#include "python/vad_async.h"
#include "python/vad_context.h"

namespace nuv::python {
namespace {

// Becomes the module's __doc__ through module_definition.
constexpr char kModuleDoc[] =
    "Real-time speech enhancement, voice activity detection and speech-quality\n"
    "analysis of mono float32 audio.\n\n"
    "Load a model with Model.from_file(path) (Model.download fetches one), then\n"
    "run it with the class for its kind:\n\n"
    "    Processor, ProcessorAsync: enhance blocks of audio; a ProcessorContext\n"
    "        sets the level and bypass and reads the delay from any thread.\n"
    "    Vad, VadAsync: detect speech; a VadContext reads the decision.\n"
    "    analyzer_pair(model): a Collector, which buffers a stream on the audio\n"
    "        thread, and an Analyzer, which scores it on another thread.\n"
    "    FileAnalyzer: scores a whole recording, five seconds at a time.\n\n"
    "Audio is a one-dimensional float32 NumPy array: one block per call, of the\n"
    "block size of the object's ProcessorConfig, or a whole recording for\n"
    "FileAnalyzer. The *Async classes return awaitables and keep the work off\n"
    "the event loop. Errors of the library are raised as this module's exception\n"
    "classes, all derived from Exception; arguments of a wrong type as TypeError.\n\n"
    "Example:\n"
    "    model = Model.from_file(\"enhancer.nuvmodel\")\n"
    "    processor = Processor(model, ProcessorConfig.optimal(model))\n"
    "    enhanced = processor.process(block)";

// m_size 0 gives the module no per-module state, and it has no method table: functions and classes
// are attached by module_init after PyModule_Create.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "nuv_sdk", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Pairs the attribute name with the getter that makes the class on first use, so each class is
// built only when the module is first initialised.
struct ClassEntry {
  const char* name;
  PyTypeObject* (*type)();
};

// The classes in registration order.
const ClassEntry kClasses[] = {
    {"Model", model_type},
    {"OtelConfig", otel_config_type},
    {"ProcessorContext", processor_context_type},
    {"ProcessorConfig", processor_config_type},
    {"ProcessorParameter", processor_parameter_type},
    {"Processor", processor_type},
    {"ProcessorAsync", processor_async_type},
    {"VadParameter", vad_parameter_type},
    {"VadContext", vad_context_type},
    {"Vad", vad_type},
    {"VadAsync", vad_async_type},
    {"AnalysisResult", analysis_result_type},
    {"Collector", collector_type},
    {"Analyzer", analyzer_type},
    {"FileAnalyzer", file_analyzer_type},
};

// A new str on each call; PyCFunction_NewEx uses it as the function's __module__.
PyRef module_name() { return PyRef::checked(PyUnicode_FromString("nuv_sdk")); }

// The module object becomes the function's self, so the C functions receive it as their first
// argument.
PyRef make_function(PyObject* module, PyMethodDef* definition) {
  PyRef name = module_name();
  return PyRef::checked(PyCFunction_NewEx(definition, module, name.get()));
}

// __all__ is made as an empty list the first time it is missing; only AttributeError means
// missing, other errors propagate, and an existing non-list value raises TypeError. Names are
// appended without a duplicate check, so __all__ follows registration order.
void append_to_all(PyObject* module, PyObject* name) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) throw_python_error();
    PyErr_Clear();
    all = PyRef::checked(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) throw_python_error();
  }
  if (!PyList_Check(all.get())) raise(PyExc_TypeError, "nuv_sdk.__all__ must be a list");
  if (PyList_Append(all.get(), name) != 0) throw_python_error();
}

// The attribute name comes from the function's own __name__, that is, its PyMethodDef name.
// public_name false, as for the test hook, keeps the function out of __all__.
void add_function(PyObject* module, PyMethodDef* definition, bool public_name) {
  PyRef function = make_function(module, definition);
  PyRef name = PyRef::checked(PyObject_GetAttrString(function.get(), "__name__"));
  if (!PyUnicode_Check(name.get())) raise(PyExc_TypeError, "a function's __name__ must be a str");
  if (PyObject_SetAttr(module, name.get(), function.get()) != 0) throw_python_error();
  if (public_name) append_to_all(module, name.get());
}

void add_type(PyObject* module, const char* name, PyTypeObject* type) {
  PyRef key = PyRef::checked(PyUnicode_FromString(name));
  if (PyObject_SetAttr(module, key.get(), reinterpret_cast<PyObject*>(type)) != 0) throw_python_error();
  append_to_all(module, key.get());
}

// The runtime's thread count comes from the environment. A std::system_error from building it is
// re-raised as RuntimeError carrying the error code's text. atexit gets a shutdown function bound
// to this module, and `registered` only holds the call's result so that its reference is released.
void start_runtime(PyObject* module) {
  const size_t workers = runtime_threads_from_environment();
  std::shared_ptr<ModuleRuntime> runtime;
  try {
    runtime = ModuleRuntime::build(workers);
  } catch (const std::system_error& error) {
    PyErr_Format(PyExc_RuntimeError, "failed to build the nuv_sdk asynchronous runtime: %s",
                 error.code().message().c_str());
    throw_python_error();
  }
  install_runtime(std::move(runtime));
  PyRef atexit = PyRef::checked(PyImport_ImportModule("atexit"));
  PyRef shutdown = make_function(module, shutdown_runtime_definition());
  PyRef registered = PyRef::checked(PyObject_CallMethod(atexit.get(), "register", "O", shutdown.get()));
}

// NumPy's C API is imported first, since later steps may rely on it. The runtime is built only if
// none exists yet, so a retry after a failed initialisation does not build a second one. The
// exception classes are added last, in index order 0 to kExceptionClassCount - 1.
void module_init(PyObject* module) {
  if (!import_numpy()) throw_python_error();
  if (!runtime_was_built()) start_runtime(module);

  add_function(module, get_sdk_version_definition(), true);
  add_function(module, get_compatible_model_version_definition(), true);
  add_function(module, set_sdk_id_definition(), true);
  add_function(module, analyzer_pair_definition(), true);
#if defined(NUV_TEST_HOOKS)
  add_function(module, raise_for_status_definition(), false);
#endif

  for (const ClassEntry& entry : kClasses) add_type(module, entry.name, entry.type());
  for (size_t i = 0; i < kExceptionClassCount; ++i) {
    add_type(module, exception_class_name(i), exception_class(i));
  }
}

// The module object, once made, lives for the rest of the process.
PyObject* the_module = nullptr;
// -1 means no interpreter has imported the module yet; the first interpreter's ID is stored here
// for the rest of the process.
std::atomic<int64_t> first_interpreter{-1};
std::mutex init_mutex;

PyObject* init_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const int64_t id = PyInterpreterState_GetID(interpreter);
  // An ID of -1 reports failure, and a null return needs an exception set, so one is supplied if
  // the call left none.
  if (id == -1) {
    if (PyErr_Occurred() == nullptr)
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  }
  int64_t expected = -1;
  // Succeeds when no ID is stored, or when the stored ID is this interpreter's (a repeat import);
  // any other interpreter gets ImportError.
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "nuv_sdk does not support sub-interpreters: it can be loaded by one interpreter per process");
    return nullptr;
  }
  // Fast path: the module is already built and the caller gets a new reference to the same object.
  if (the_module != nullptr) return Py_NewRef(the_module);

  // A second importing thread waits here without the interpreter lock.
  std::unique_lock guard(init_mutex, std::try_to_lock);
  // Blocking on the mutex while holding the lock could deadlock, because the initialising thread
  // needs the lock to finish module_init, so the lock is released only while waiting.
  if (!guard.owns_lock()) {
    GilReleased released;
    guard.lock();
  }
  // Checked again after the mutex is taken, because the thread that held it may have finished the
  // module meanwhile.
  if (the_module != nullptr) return Py_NewRef(the_module);

  PyObject* module = PyModule_Create(&module_definition);
  if (module == nullptr) return nullptr;
  // Any C++ exception becomes the current Python error and the half-built module is dropped;
  // the_module stays null, so a later import tries again.
  try {
    module_init(module);
  } catch (...) {
    set_error_from_current_exception();
    Py_DECREF(module);
    return nullptr;
  }
  // the_module keeps its own reference, so the module is never freed; the returned reference
  // belongs to the importer.
  the_module = Py_NewRef(module);
  return module;
}

}  // namespace
}  // namespace nuv::python

// The import system finds the module's entry point by this name, which must match "nuv_sdk".
PyMODINIT_FUNC PyInit_nuv_sdk(void) { return nuv::python::init_module(); }
