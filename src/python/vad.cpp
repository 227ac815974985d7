/*
 * Defines the Python class nuv_sdk.Vad around a native client::Vad. Construction, initialisation
 * and session termination go to shared engine helpers, while process() and get_context() are
 * written here. Each object carries a borrow flag: process() holds it exclusively across the
 * native call and get_context() holds it shared. This keeps the two apart even while process()
 * runs without the interpreter lock. vad_type() builds the heap type from the slot table and spec
 * on its first call.
 */
#include "python/vad.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/numpy_audio.h"
#include "python/engine_methods.h"
#include "python/vad_context.h"

namespace nuv::python {
namespace {

// Both accessors reach into the same boxed object, one for the native detector and one for the
// flag that guards it.
client::Vad& vad(PyObject* self) { return boxed<client::Vad>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::Vad>(self)->borrow; }

PyObject* vad_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return new_engine<client::Vad>("Vad()", type, args, kwargs);
}

PyObject* initialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return initialize_engine<client::Vad>("Vad.initialize()", self, args, nargs, kwnames);
}

// Contiguous audio is read where it lies (the detector copies it into its own
// buffer); other strides are gathered first. The native call runs without the
// interpreter lock.
PyObject* process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Static, so the signature is built once and reused by every call.
    static const Signature<1> signature{"Vad.process()", {{{"audio", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // Held for the whole call, including the stretch without the interpreter lock, when other
    // Python threads can run and reach this same object.
    ExclusiveBorrow borrow(flag(self));
    // Read while the interpreter lock is still held, since it inspects the Python array object.
    const AudioInput audio = read_audio(bound[0], "audio");
    client::Vad& native = vad(self);
    {
      GilReleased released;
      // Only the sample pointer and length cross into native code; no Python object is touched
      // until the lock is back.
      native.process(audio.data(), audio.size());
    }
    Py_RETURN_NONE;
  });
}

PyObject* get_context(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    // The shared borrow covers the read of the native context, and the Python wrapper is made from
    // it before the borrow ends.
    return new_vad_context(vad(self).get_context());
  });
}

PyObject* terminate_session(PyObject* self, PyObject*) { return terminate_engine_session<client::Vad>(self); }

// The empty entry ends the table, as the interpreter requires; the Python names map to the C
// functions above.
PyMethodDef methods[] = {
    {"initialize", as_cfunction(initialize), METH_FASTCALL | METH_KEYWORDS,
     "initialize($self, config)\n--\n\n"
     "Configures the VAD for a sample rate and block size.\n\n"
     "Args:\n"
     "    config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,\n"
     "        variable block size).\n\n"
     "Raises:\n"
     "    AudioConfigUnsupportedError: the sample rate or block size is not supported."},
    {"process", as_cfunction(process), METH_FASTCALL | METH_KEYWORDS,
     "process($self, audio)\n--\n\n"
     "Runs one block of audio through the detector.\n\n"
     "Args:\n"
     "    audio: a one-dimensional float32 NumPy array of block_size samples (at\n"
     "        most block_size with variable_block_size); it is only read.\n\n"
     "Returns None: each completed model hop publishes a speech probability and\n"
     "decision, read through get_context(). Runs without the interpreter lock.\n\n"
     "Raises:\n"
     "    TypeError: audio is not a one-dimensional float32 NumPy array.\n"
     "    NotInitializedError: the detector was never initialised.\n"
     "    AudioConfigMismatchError: the block's length breaks the configured block size.\n\n"
     "Example:\n"
     "    vad.process(block)\n"
     "    speaking = context.is_speech_detected()"},
    {"get_context", get_context, METH_NOARGS,
     "get_context($self)\n--\n\n"
     "Returns a context for reading predictions and controlling the VAD."},
    {"terminate_session", terminate_session, METH_NOARGS,
     "terminate_session($self)\n--\n\n"
     "Terminates the VAD's telemetry session.\n\n"
     "Detection goes on working; nothing is exported any more."},
    {},
};

constexpr char kDoc[] =
    "Vad(model, config=None, otel_config=None)\n--\n\n"
    "Voice activity detector backed by a dedicated VAD model.\n"
    "\n"
    "The audio passed to process() is not modified. When enhancement and\n"
    "detection run together, feed the detector the unprocessed input block,\n"
    "not the enhanced output.\n\n"
    "Args:\n"
    "    model: the voice-activity Model to run.\n"
    "    config: when given, the detector is initialised with it at once.\n"
    "    otel_config: the OtelConfig of this detector's telemetry; None follows\n"
    "        the environment.\n\n"
    "process(audio) takes a one-dimensional float32 NumPy array of one block;\n"
    "each completed model hop publishes a speech probability and decision,\n"
    "read through get_context().\n\n"
    "Raises:\n"
    "    ModelTypeUnsupportedError: the model is not a voice-activity model.\n\n"
    "Example:\n"
    "    vad = Vad(model, ProcessorConfig.optimal(model))\n"
    "    context = vad.get_context()\n"
    "    vad.process(block)\n"
    "    speaking = context.is_speech_detected()";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(vad_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed_without_gil<client::Vad>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Instances take sizeof(VadObject) bytes with no variable part; the slots come from the table
// above.
PyType_Spec spec = {"nuv_sdk.Vad", static_cast<int>(sizeof(VadObject)), 0, kFinalTypeFlags, slots};

}  // namespace

PyTypeObject* vad_type() {
  static PyTypeObject* type = nullptr;
  // A null result from make_type is not stored, so a later call tries again; otherwise every call
  // returns the one type object.
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
