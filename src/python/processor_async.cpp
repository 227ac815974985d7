/*
 * Defines the Python class ProcessorAsync around client::ProcessorAsync, built entirely from the
 * generic async helpers instantiated with Native. initialize_async, process_async and
 * terminate_session_async hand their arguments to those helpers; the docstrings describe each of
 * them as returning an awaitable. process passes adopt_samples, so the result array takes over the
 * buffer the samples were copied into. get_context builds a ProcessorContext through the same
 * new_processor_context that Processor uses.
 */
#include "python/processor_async.h"

#include "python/async_engine_methods.h"
#include "python/processor_context.h"

namespace nuv::python {
namespace {

using Native = client::ProcessorAsync;

// The label names this constructor for new_async_engine.
PyObject* processor_async_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_async_engine<Native>("ProcessorAsync()", type, args, kwargs);
}

// Registered below as initialize_async; the label passed to the helper carries that Python-visible
// name.
PyObject* initialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return initialize_async<Native>("ProcessorAsync.initialize_async()", self, args, nargs, kwnames);
}

// The enhanced samples come back in the buffer the call copied them into; the
// result array adopts it.
PyObject* process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // adopt_samples is the step that turns the processed buffer into the result, so no second copy
  // is made when the awaitable completes.
  return process_async<Native>("ProcessorAsync.process_async()", self, args, nargs, kwnames, adopt_samples);
}

// Registered as terminate_session_async and takes no arguments (METH_NOARGS).
PyObject* terminate_session(PyObject* self, PyObject*) { return terminate_session_async<Native>(self); }

// The template arguments pick the native engine and its context type; new_processor_context wraps
// the native context that get_async_context obtains.
PyObject* get_context(PyObject* self, PyObject*) {
  return get_async_context<Native, client::ProcessorContext>(self, new_processor_context);
}

// Python-visible method table; the names end in _async where the result is awaited, and the empty
// entry ends the table.
PyMethodDef methods[] = {
    {"initialize_async", as_cfunction(initialize), METH_FASTCALL | METH_KEYWORDS,
     "initialize_async($self, config)\n--\n\n"
     "Configures the processor for specific audio settings, off the event loop.\n\n"
     "Returns an awaitable that resolves to None once the processor is initialised.\n"
     "Cancelling it after the work has started still initialises the processor.\n\n"
     "Raises (when awaited):\n"
     "    AudioConfigUnsupportedError: the sample rate or block size is not supported."},
    {"process_async", as_cfunction(process), METH_FASTCALL | METH_KEYWORDS,
     "process_async($self, audio)\n--\n\n"
     "Enhances one block of audio on a processing thread.\n\n"
     "The samples are copied when called, so the array may be reused at once.\n"
     "Returns an awaitable that resolves to a new float32 array of the same length.\n"
     "Blocks pending on one processor run one at a time, in no promised order:\n"
     "await each call before issuing the next to keep the blocks in order.\n\n"
     "Cancelling it while it waits for the processor's turn stops the waiting and\n"
     "the block is not processed. If the turn has already come when the\n"
     "cancellation is seen, the block is still processed and the processor's state\n"
     "moves on by it; only the result is dropped.\n\n"
     "Raises (when awaited):\n"
     "    NotInitializedError: the processor was never initialised.\n"
     "    AudioConfigMismatchError: the block breaks the configured block size."},
    {"terminate_session_async", terminate_session, METH_NOARGS,
     "terminate_session_async($self)\n--\n\n"
     "Terminates the processor's telemetry session; processing goes on working.\n\n"
     "Returns an awaitable that resolves to None."},
    {"get_context", get_context, METH_NOARGS,
     "get_context($self)\n--\n\n"
     "Creates a ProcessorContext instance.\n\n"
     "Waits until the call that is working on the processor has finished. The\n"
     "context reads and sets this processor's parameters from any thread."},
    {},
};

constexpr char kDoc[] =
    "ProcessorAsync(model, config=None, otel_config=None)\n--\n\n"
    "Async wrapper for Processor that offloads work to background threads.\n"
    "\n"
    "Its methods do not block the event loop: initialisation, processing and the\n"
    "end of the telemetry session run on processing threads and are awaited. The\n"
    "number of processing threads comes from the NUV_NUM_THREADS environment\n"
    "variable (default: the number of available processors).\n\n"
    "Args:\n"
    "    model: the enhancement Model to run.\n"
    "    config: when given, the processor is initialised with it before the\n"
    "        constructor returns.\n"
    "    otel_config: the OtelConfig of this processor's telemetry.\n\n"
    "Dropping the last reference with telemetry on ends the telemetry session;\n"
    "when that is the process's last live session, the drop waits for the final\n"
    "export (up to twice the export time-out with a stalled collector) on the\n"
    "thread that drops it, which may be the event loop's. Await\n"
    "terminate_session_async() first to keep the loop free.\n\n"
    "Example:\n"
    "    processor = ProcessorAsync(model, ProcessorConfig.optimal(model))\n"
    "    enhanced = await processor.process_async(block)";

// Same slot layout as Processor: doc, constructor, dealloc_boxed_without_gil and the methods, with
// nothing else set.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(processor_async_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed_without_gil<Native>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size covers the whole Boxed object, so the native async processor lives inside the
// Python object.
PyType_Spec spec = {"nuv_sdk.ProcessorAsync", static_cast<int>(sizeof(ProcessorAsyncObject)), 0, kFinalTypeFlags,
                    slots};

}  // namespace

// The type is made on the first call and kept in a function-local static; every later call returns
// that same type.
PyTypeObject* processor_async_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
