/*
 * Defines the Python class nuv_sdk.VadAsync around client::VadAsync, handing each method to the
 * shared async engine helpers. Construction is plain, while initialize_async, process_async and
 * terminate_session_async return awaitables. get_context builds the same VadContext wrapper the
 * synchronous class uses. The only logic of its own is no_result, which decides what the
 * processing awaitable resolves to and what happens to the copied samples.
 */
#include "python/vad_async.h"

#include "python/async_engine_methods.h"
#include "python/vad_context.h"

namespace nuv::python {
namespace {

using Native = client::VadAsync;

PyObject* vad_async_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_async_engine<Native>("VadAsync()", type, args, kwargs);
}

PyObject* initialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The label carries the Python-side name initialize_async, although the C function is named
  // initialize.
  return initialize_async<Native>("VadAsync.initialize_async()", self, args, nargs, kwnames);
}

// The detector only reads the samples: the buffer is freed and the awaitable
// resolves to None; the decisions are read through a context.
PyRef no_result(std::vector<float>&& samples) {
  // Swapping with an empty vector releases the capacity, which clear() would keep. The copied
  // samples are not needed once the detector has read them.
  std::vector<float>().swap(samples);
  // Every call resolves to None, whatever the block produced; decisions are read through the
  // context.
  return PyRef::borrow(Py_None);
}

PyObject* process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // no_result is handed over as the builder for the sample buffer, so both the awaitable's value
  // and the buffer's release come from it.
  return process_async<Native>("VadAsync.process_async()", self, args, nargs, kwnames, no_result);
}

PyObject* terminate_session(PyObject* self, PyObject*) { return terminate_session_async<Native>(self); }

PyObject* get_context(PyObject* self, PyObject*) {
  // new_vad_context is the same wrapper vad.cpp uses, so contexts from both classes behave alike.
  return get_async_context<Native, client::VadContext>(self, new_vad_context);
}

// Awaitable methods carry an _async suffix in Python; get_context is not awaited and keeps the
// plain name. The empty entry ends the table.
PyMethodDef methods[] = {
    {"initialize_async", as_cfunction(initialize), METH_FASTCALL | METH_KEYWORDS,
     "initialize_async($self, config)\n--\n\n"
     "Configures the VAD for a sample rate and block size, off the event loop.\n\n"
     "Returns an awaitable that resolves to None.\n\n"
     "Raises (when awaited):\n"
     "    AudioConfigUnsupportedError: the sample rate or block size is not supported."},
    {"process_async", as_cfunction(process), METH_FASTCALL | METH_KEYWORDS,
     "process_async($self, audio)\n--\n\n"
     "Runs one block of audio through the detector on a processing thread.\n\n"
     "The samples are copied when called. Returns an awaitable that resolves to\n"
     "None; read the speech decision through get_context().\n\n"
     "Cancelling it while it waits for the detector's turn stops the waiting and\n"
     "the block is not processed. If the turn has already come when the\n"
     "cancellation is seen, the block is still processed and the detector's state\n"
     "moves on by it.\n\n"
     "Raises (when awaited):\n"
     "    NotInitializedError: the detector was never initialised.\n"
     "    AudioConfigMismatchError: the block breaks the configured block size."},
    {"terminate_session_async", terminate_session, METH_NOARGS,
     "terminate_session_async($self)\n--\n\n"
     "Terminates the detector's telemetry session; detection goes on working.\n\n"
     "Returns an awaitable that resolves to None."},
    {"get_context", get_context, METH_NOARGS,
     "get_context($self)\n--\n\n"
     "Creates a VadContext instance.\n\n"
     "Waits until the call that is working on the detector has finished. The\n"
     "context reads the speech decision and sets the parameters from any thread."},
    {},
};

constexpr char kDoc[] =
    "VadAsync(model, config=None, otel_config=None)\n--\n\n"
    "Async voice activity detector backed by a dedicated VAD model.\n"
    "\n"
    "Its methods do not block the event loop: initialisation, detection and the\n"
    "end of the telemetry session run on processing threads and are awaited.\n"
    "When it runs beside a processor, feed it the unprocessed input audio, not\n"
    "the processor's enhanced output.\n\n"
    "Dropping the last reference with telemetry on ends the telemetry session;\n"
    "when that is the process's last live session, the drop waits for the final\n"
    "export (up to twice the export time-out with a stalled collector) on the\n"
    "thread that drops it, which may be the event loop's. Await\n"
    "terminate_session_async() first to keep the loop free.\n\n"
    "Example:\n"
    "    vad = VadAsync(model, ProcessorConfig.optimal(model))\n"
    "    context = vad.get_context()\n"
    "    await vad.process_async(block)\n"
    "    speaking = context.is_speech_detected()";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(vad_async_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed_without_gil<Native>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Laid out as for Vad: sizeof(VadAsyncObject) bytes, no variable part, the same shared flags.
PyType_Spec spec = {"nuv_sdk.VadAsync", static_cast<int>(sizeof(VadAsyncObject)), 0, kFinalTypeFlags, slots};

}  // namespace

PyTypeObject* vad_async_type() {
  static PyTypeObject* type = nullptr;
  // Built lazily as in vad_type(); a failed make_type leaves the pointer null so a later call
  // retries.
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
