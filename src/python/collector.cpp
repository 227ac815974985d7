/*
 * Exposes client::Collector as the final Python class Collector, whose objects hold the native
 * collector in a Boxed beside its borrow flag. Each method binds its arguments, converts them,
 * takes the flag for exclusive use and calls the native object; buffer() releases the interpreter
 * lock around the native call. Python code cannot instantiate the class itself, and the type is
 * made on first request.
 */
#include "python/collector.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/numpy_audio.h"
#include "python/processor_config.h"

namespace nuv::python {
namespace {

client::Collector& collector(PyObject* self) { return boxed<client::Collector>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::Collector>(self)->borrow; }

PyObject* initialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Built on the first call and reused by every later one.
    static const Signature<1> signature{"Collector.initialize()", {{{"config", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const client::AudioConfig config = read_processor_config(bound[0], "config");
    ExclusiveBorrow borrow(flag(self));
    collector(self).initialize(config);
    Py_RETURN_NONE;
  });
}

// Contiguous audio is read where it lies; other strides are gathered first. The native
// call (the initialised check included) runs without the interpreter lock.
PyObject* buffer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature<1> signature{"Collector.buffer()", {{{"buffer", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // The borrow is taken in the outer scope, so it covers the whole native call made without the
    // interpreter lock.
    ExclusiveBorrow borrow(flag(self));
    const AudioInput audio = read_audio(bound[0], "buffer");
    // The native reference is fetched while the lock is still held, since nothing inside the
    // released scope may touch the Python object.
    client::Collector& native = collector(self);
    {
      GilReleased released;
      // data() is non-null even for zero samples, and audio outlives this inner scope.
      native.buffer(audio.data(), audio.size());
    }
    Py_RETURN_NONE;
  });
}

// Both entries use METH_FASTCALL | METH_KEYWORDS to match the (self, args, nargs, kwnames) form;
// each docstring's first line before "--" serves as the text signature, and the empty entry ends
// the table.
PyMethodDef methods[] = {
    {"initialize", as_cfunction(initialize), METH_FASTCALL | METH_KEYWORDS,
     "initialize($self, config)\n--\n\n"
     "Configures the collector for specific audio settings.\n\n"
     "Args:\n"
     "    config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,\n"
     "        variable block size). May be repeated between buffer() calls; every\n"
     "        call empties the buffered window.\n\n"
     "Raises:\n"
     "    AudioConfigUnsupportedError: the sample rate or block size is not supported."},
    {"buffer", as_cfunction(buffer), METH_FASTCALL | METH_KEYWORDS,
     "buffer($self, buffer)\n--\n\n"
     "Buffers one block of audio for the Analyzer.\n\n"
     "Args:\n"
     "    buffer: a one-dimensional float32 NumPy array of one block; it is only read.\n\n"
     "Runs without the interpreter lock and takes no lock of its own, so it suits an\n"
     "audio thread. Every completed model hop adds one frame to the rolling window.\n\n"
     "Raises:\n"
     "    NotInitializedError: buffer() before a successful initialize().\n"
     "    AudioConfigMismatchError: a block whose length breaks the configured block size."},
    {},
};

constexpr char kDoc[] =
    ""
    "Buffers audio for later analysis.\n"
    "\n"
    "Made together with its Analyzer by analyzer_pair(model). Call initialize()\n"
    "once, then buffer() with every block of the stream, typically on the audio\n"
    "thread; the collector keeps a rolling window of the most recent seconds for\n"
    "its Analyzer, which may run on another thread at the same time.\n\n"
    "Example:\n"
    "    collector, analyzer = analyzer_pair(model)\n"
    "    collector.initialize(ProcessorConfig.optimal(model))\n"
    "    collector.buffer(block)";

// The plain dealloc_boxed destroys the collector with the interpreter lock held.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::Collector>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size is that of the whole Boxed, so the borrow flag and the collector lie inside each
// allocation.
PyType_Spec spec = {"nuv_sdk.Collector", static_cast<int>(sizeof(CollectorObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* collector_type() {
  static PyTypeObject* type = nullptr;
  // A failed make_type throws before the assignment, leaving type null, so a later call tries
  // again.
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
