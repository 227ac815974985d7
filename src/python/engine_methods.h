#pragma once

// What Processor and Vad do alike: both are built from (model, config=None,
// otel_config=None), and share initialize() and terminate_session(). `Native`
// is the client class (client::Processor or client::Vad) held in a Boxed.

#include <utility>

#include "client/sdk_wrapper.h"
#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/heap_type.h"
#include "python/constructor_arguments.h"
#include "python/processor_config.h"

namespace nuv::python {

// Records the module's wrapper identifier, then creates the client object
// (also the awaitable forms) from the model and telemetry settings given.
template <class Native>
Native create_engine(const ConstructorArguments& arguments) {
  client::set_sdk_wrapper_id(client::kPythonWrapperId);
  SharedBorrow model_borrow(arguments.model->borrow);
  return Native::create(arguments.model->value, arguments.otel);
}

// tp_new: `function` names the constructor in argument errors, e.g. "Vad()".
template <class Native>
PyObject* new_engine(const char* function, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const ConstructorArguments arguments = read_constructor_arguments(function, args, kwargs);
    auto created = create_engine<Native>(arguments);
    // A failure from here on drops `created`, which releases the handle.
    if (arguments.config) created.initialize(*arguments.config);
    return new_boxed<Native>(type, std::move(created));
  });
}

// initialize(config); `function` is e.g. "Vad.initialize()".
template <class Native>
PyObject* initialize_engine(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const Signature<1> signature{function, {{{"config", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const client::AudioConfig config = read_processor_config(bound[0], "config");
    ExclusiveBorrow borrow(boxed<Native>(self)->borrow);
    boxed<Native>(self)->value.initialize(config);
    Py_RETURN_NONE;
  });
}

// terminate_session(); the native call runs without the interpreter lock.
template <class Native>
PyObject* terminate_engine_session(PyObject* self) {
  return guarded([&]() -> PyObject* {
    ExclusiveBorrow borrow(boxed<Native>(self)->borrow);
    Native& native = boxed<Native>(self)->value;
    {
      GilReleased released;
      native.terminate_session();
    }
    Py_RETURN_NONE;
  });
}

}  // namespace nuv::python
