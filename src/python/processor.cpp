/*
 * Defines the synchronous Python class Processor around client::Processor. Construction,
 * initialize and terminate_session delegate to the shared engine helpers. process copies the input
 * once, runs the native call with the interpreter lock released, and returns the copy as the
 * result array; get_context wraps the native context in a ProcessorContext. The object's
 * BorrowFlag keeps the calls apart: process holds an exclusive borrow for its whole duration, and
 * get_context a shared one.
 */
#include "python/processor.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/numpy_audio.h"
#include "python/engine_methods.h"
#include "python/processor_context.h"

namespace nuv::python {
namespace {

// Both helpers reinterpret self as Boxed<client::Processor>; only instances of this class reach
// them through the slots below.
client::Processor& processor(PyObject* self) { return boxed<client::Processor>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::Processor>(self)->borrow; }

// The label "Processor()" is the name new_engine is given for this constructor.
PyObject* processor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_engine<client::Processor>("Processor()", type, args, kwargs);
}

PyObject* initialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return initialize_engine<client::Processor>("Processor.initialize()", self, args, nargs, kwnames);
}

// One copy of the samples, then the whole native call (the hop loop included)
// without the interpreter lock; the copy becomes the result.
PyObject* process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Arguments are bound before any borrow is taken, so a binding error leaves the processor
  // untouched.
  return guarded([&] {
    static const Signature<1> signature{"Processor.process()", {{{"audio", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // The exclusive borrow is held until return, across the stretch without the interpreter lock,
    // when other Python threads can run and call into this object.
    ExclusiveBorrow borrow(flag(self));
    // copy_audio makes the one copy; the caller's array is only read, and the native call writes
    // the enhanced samples into this copy.
    AudioCopy audio = copy_audio(bound[0], "audio");
    // The reference is obtained while the interpreter lock is still held, because reaching the
    // native object reads the Python object.
    client::Processor& native = processor(self);
    {
      // Inside this scope only the native buffer and processor are used; the lock is taken back at
      // the closing brace, before take_array builds a Python object.
      GilReleased released;
      native.process(audio.data(), audio.size());
    }
    // The copy becomes the result, so a 480-sample block in gives a new 480-sample float32 array
    // out with no second copy.
    return audio.take_array();
  });
}

// The shared borrow covers only the creation of the context; the docstring says the context stays
// usable after the processor is gone.
PyObject* get_context(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return new_processor_context(processor(self).get_context());
  });
}

// Delegates to the shared engine helper, instantiated for client::Processor.
PyObject* terminate_session(PyObject* self, PyObject*) { return terminate_engine_session<client::Processor>(self); }

// The Python-visible method table; the empty entry is its terminating sentinel.
PyMethodDef methods[] = {
    {"initialize", as_cfunction(initialize), METH_FASTCALL | METH_KEYWORDS,
     "initialize($self, config)\n--\n\n"
     "Configures the processor for specific audio settings.\n\n"
     "Args:\n"
     "    config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,\n"
     "        variable block size). May be repeated between process() calls; every\n"
     "        call clears the signal history.\n\n"
     "Raises:\n"
     "    AudioConfigUnsupportedError: the sample rate or block size is not supported.\n\n"
     "Example:\n"
     "    processor.initialize(ProcessorConfig.optimal(model, sample_rate=44100))"},
    {"process", as_cfunction(process), METH_FASTCALL | METH_KEYWORDS,
     "process($self, audio)\n--\n\n"
     "Enhances one block of audio.\n\n"
     "Args:\n"
     "    audio: a one-dimensional float32 NumPy array of block_size samples (at\n"
     "        most block_size with variable_block_size); it is only read.\n\n"
     "Returns:\n"
     "    A new float32 array of the same length: the enhanced audio (the input\n"
     "    itself under Bypass), delayed by get_context().get_audio_delay() samples.\n\n"
     "Runs without the interpreter lock.\n\n"
     "Raises:\n"
     "    TypeError: audio is not a one-dimensional float32 NumPy array.\n"
     "    NotInitializedError: the processor was never initialised.\n"
     "    AudioConfigMismatchError: the block's length breaks the configured block size.\n\n"
     "Example:\n"
     "    enhanced = processor.process(block)"},
    {"get_context", get_context, METH_NOARGS,
     "get_context($self)\n--\n\n"
     "Creates a ProcessorContext instance.\n\n"
     "The context reads and sets this processor's parameters from any thread,\n"
     "also while process() runs, and stays usable after the processor is gone."},
    {"terminate_session", terminate_session, METH_NOARGS,
     "terminate_session($self)\n--\n\n"
     "Terminates the processor's telemetry session.\n\n"
     "Processing goes on working; nothing is exported any more."},
    {},
};

constexpr char kDoc[] =
    "Processor(model, config=None, otel_config=None)\n--\n\n"
    "High-level wrapper for the Velmirr audio enhancement processor.\n"
    "\n"
    "Enhances blocks of mono float32 audio. Pass a ProcessorConfig to the\n"
    "constructor or call initialize() before process().\n\n"
    "Args:\n"
    "    model: the enhancement Model to run.\n"
    "    config: when given, the processor is initialised with it at once.\n"
    "    otel_config: the OtelConfig of this processor's telemetry; None follows\n"
    "        the environment.\n\n"
    "process(audio) takes a one-dimensional float32 NumPy array of one block\n"
    "and returns a new array of the same length: the enhanced audio, delayed by\n"
    "get_context().get_audio_delay() samples. The input array is never changed.\n\n"
    "Raises:\n"
    "    ModelTypeUnsupportedError: the model is not an enhancement model.\n"
    "    NotInitializedError: process() before a successful initialisation.\n"
    "    AudioConfigMismatchError: a block whose length breaks the configured block size.\n\n"
    "Example:\n"
    "    model = Model.from_file(\"enhancer.nuvmodel\")\n"
    "    processor = Processor(model, ProcessorConfig.optimal(model))\n"
    "    enhanced = processor.process(block)";

// The instance is destroyed through dealloc_boxed_without_gil, not dealloc_boxed as in OtelConfig.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(processor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed_without_gil<client::Processor>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size covers the whole Boxed object, so the native processor and its borrow flag are
// stored inside the Python object.
PyType_Spec spec = {"nuv_sdk.Processor", static_cast<int>(sizeof(ProcessorObject)), 0, kFinalTypeFlags, slots};

}  // namespace

// The type is made on the first call and cached in a function-local static; later calls return
// that same type.
PyTypeObject* processor_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
