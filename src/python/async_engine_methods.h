#pragma once

// What ProcessorAsync and VadAsync do alike: construction from (model,
// config=None, otel_config=None), the three awaitable methods and get_context.
// `Native` is the client class (client::ProcessorAsync or client::VadAsync)
// held in a Boxed; every method only reads its shared reference, so none
// takes the borrow guard.

#include <utility>
#include <vector>

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/heap_type.h"
#include "python/binding/numpy_audio.h"
#include "python/constructor_arguments.h"
#include "python/engine_methods.h"
#include "python/processor_config.h"
#include "python/runtime/future_bridge.h"
#include "python/runtime/runtime_slot.h"

namespace nuv::python {

inline PyRef none_result(client::Done&&) { return PyRef::borrow(Py_None); }

// Runs `body`; an object that a forked child cannot use (client::LeftByFork)
// raises RuntimeError with the reason, instead of the internal-fault exception.
template <class F>
decltype(auto) refusing_left_by_fork(F&& body) {
  try {
    return body();
  } catch (const client::LeftByFork& error) {
    raise(PyExc_RuntimeError, error.what());
  }
}

// tp_new: `function` names the constructor in argument errors. A configuration
// is applied by an initialise job, waited for without the interpreter lock.
template <class Native>
PyObject* new_async_engine(const char* function, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const ConstructorArguments arguments = read_constructor_arguments(function, args, kwargs);
    auto created = create_engine<Native>(arguments);
    // A failure from here on drops `created`, which releases the handle.
    if (arguments.config) {
      current_runtime();  // refused after shutdown_runtime
      const client::AudioConfig config = *arguments.config;
      client::Outcome<client::Done> outcome = without_gil([&] {
        return client::run_and_wait<client::Done>(
            [&](auto receiver) { return created.initialize(config, std::move(receiver)); });
      });
      outcome.take();
    }
    return new_boxed<Native>(type, std::move(created));
  });
}

template <class Native>
const Native& async_engine(PyObject* self) {
  return boxed<Native>(self)->value;
}

// initialize_async(config); `function` is e.g. "VadAsync.initialize_async()".
template <class Native>
PyObject* initialize_async(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return guarded([&] {
    const Signature<1> signature{function, {{{"config", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const client::AudioConfig config = read_processor_config(bound[0], "config");
    return refusing_left_by_fork([&] {
      return start_awaitable<client::Done>(
          [&](auto receiver) { return async_engine<Native>(self).initialize(config, std::move(receiver)); },
          none_result);
    });
  });
}

// process_async(audio): the samples are copied here, once; `convert` makes the
// awaitable's result from the buffer that comes back.
template <class Native>
PyObject* process_async(const char* function, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, PyRef (*convert)(std::vector<float>&&)) {
  return guarded([&] {
    const Signature<1> signature{function, {{{"audio", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    std::vector<float> samples = read_audio(bound[0], "audio").take_samples();
    return refusing_left_by_fork([&] {
      return start_awaitable<std::vector<float>>(
          [&](auto receiver) { return async_engine<Native>(self).process(std::move(samples), std::move(receiver)); },
          convert);
    });
  });
}

template <class Native>
PyObject* terminate_session_async(PyObject* self) {
  return guarded([&] {
    return refusing_left_by_fork([&] {
      return start_awaitable<client::Done>(
          [&](auto receiver) { return async_engine<Native>(self).terminate_session(std::move(receiver)); },
          none_result);
    });
  });
}

// get_context(): waits for the object's mutex without the interpreter lock
// (the job ahead may be a task that needs the lock to finish), then wraps the
// context with `wrap`.
template <class Native, class Context>
PyObject* get_async_context(PyObject* self, PyRef (*wrap)(Context&&)) {
  return guarded([&] {
    current_runtime();  // refused after shutdown_runtime
    const auto& native = async_engine<Native>(self);
    Context context = refusing_left_by_fork([&] { return without_gil([&] { return native.get_context(); }); });
    return wrap(std::move(context));
  });
}

}  // namespace nuv::python
