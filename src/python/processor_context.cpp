/*
 * Exposes the client ProcessorContext as the final class ProcessorContext, which has no
 * constructor; objects come only from new_processor_context. Each method takes only a shared
 * borrow of the object, because it reaches the context through a const reference. The parameter
 * methods convert their ProcessorParameter argument first and then pass it to the library as a
 * numeric id. The exception is VoiceGain, which is answered here with a deprecation warning and
 * never reaches the library. parameter() is a warned alias of get_parameter.
 */
#include "python/processor_context.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/deprecation.h"
#include "python/parameters.h"

namespace nuv::python {
namespace {

// A const reference, so only const members of the client context are called, and reset and
// set_parameter also need nothing beyond a shared borrow.
const client::ProcessorContext& context(PyObject* self) { return boxed<client::ProcessorContext>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::ProcessorContext>(self)->borrow; }

constexpr char kVoiceGainDeprecated[] = "ProcessorParameter.VoiceGain is deprecated and has no effect";
constexpr char kParameterDeprecated[] = "parameter() is deprecated, use get_parameter() instead";

// METH_NOARGS: the second argument is always null. The reset itself happens in the processor's
// next process() call.
PyObject* reset(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(flag(self));
    context(self).reset();
    Py_RETURN_NONE;
  });
}

// get_parameter's body; VoiceGain never reaches the library.
PyObject* read_parameter(PyObject* self, ProcessorParameterId parameter) {
  // Always reads back 1.0, whatever value was written, because set_parameter drops VoiceGain
  // writes.
  if (parameter == ProcessorParameterId::VoiceGain) {
    warn_deprecated(kVoiceGainDeprecated);
    return PyFloat_FromDouble(1.0);
  }
  // The enum value becomes the library's uint32 id, and the float the library returns becomes a
  // Python float.
  return PyFloat_FromDouble(context(self).parameter(static_cast<uint32_t>(parameter)));
}

PyObject* get_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<1> signature{"ProcessorContext.get_parameter()", {{{"parameter", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // The argument is converted before the borrow, so a bad parameter raises without touching the
    // context.
    const ProcessorParameterId parameter = read_processor_parameter(bound[0], "parameter");
    SharedBorrow borrow(flag(self));
    return read_parameter(self, parameter);
  });
}

PyObject* parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<1> signature{"ProcessorContext.parameter()", {{{"parameter", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const ProcessorParameterId parameter = read_processor_parameter(bound[0], "parameter");
    SharedBorrow borrow(flag(self));
    // The warning comes after the argument checks, so a call with a bad argument raises without
    // warning.
    warn_deprecated(kParameterDeprecated);
    return read_parameter(self, parameter);
  });
}

PyObject* set_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature<2> signature{"ProcessorContext.set_parameter()",
                                        {{{"parameter", Fallback::Required}, {"value", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const ProcessorParameterId parameter = read_processor_parameter(bound[0], "parameter");
    // The value is read as a double and narrowed to float at the library call, e.g. 0.7 becomes
    // the nearest float, about 0.69999999. The range check, per the docstring, is left to the
    // library.
    const double value = to_float(bound[1], "value");
    SharedBorrow borrow(flag(self));
    // VoiceGain writes only warn and return None, with no library call.
    if (parameter == ProcessorParameterId::VoiceGain) {
      warn_deprecated(kVoiceGainDeprecated);
      Py_RETURN_NONE;
    }
    context(self).set_parameter(static_cast<uint32_t>(parameter), static_cast<float>(value));
    Py_RETURN_NONE;
  });
}

PyObject* get_audio_delay(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyLong_FromSize_t(context(self).audio_delay());
  });
}

// The fast-call functions go through as_cfunction to fit the table's function pointer type; the
// empty entry ends the table.
PyMethodDef methods[] = {
    {"reset", reset, METH_NOARGS,
     "reset($self)\n--\n\n"
     "Clears all internal enhancement state and buffers.\n\n"
     "The processor performs the reset at the start of its next process() call,\n"
     "as a fresh initialisation would; several requests before it make one reset."},
    {"get_parameter", as_cfunction(get_parameter), METH_FASTCALL | METH_KEYWORDS,
     "get_parameter($self, parameter)\n--\n\n"
     "Retrieves the current value of a parameter.\n\n"
     "Args:\n"
     "    parameter: a ProcessorParameter.\n\n"
     "Returns:\n"
     "    The value as a float; Bypass reads 1.0 while bypassed, else 0.0.\n\n"
     "Example:\n"
     "    level = context.get_parameter(ProcessorParameter.EnhancementLevel)"},
    {"parameter", as_cfunction(parameter), METH_FASTCALL | METH_KEYWORDS,
     "parameter($self, parameter)\n--\n\n"
     "Deprecated: Use get_parameter instead"},
    {"set_parameter", as_cfunction(set_parameter), METH_FASTCALL | METH_KEYWORDS,
     "set_parameter($self, parameter, value)\n--\n\n"
     "Modifies a processor parameter.\n\n"
     "Args:\n"
     "    parameter: a ProcessorParameter.\n"
     "    value: the new value, 0.0 to 1.0 (Bypass is on for any value above 0.0).\n"
     "        It acts from the processor's next process() call.\n\n"
     "Raises:\n"
     "    ParameterOutOfRangeError: the value lies outside the parameter's range.\n\n"
     "Example:\n"
     "    context.set_parameter(ProcessorParameter.EnhancementLevel, 0.7)"},
    {"get_audio_delay", get_audio_delay, METH_NOARGS,
     "get_audio_delay($self)\n--\n\n"
     "Returns the delay applied to the audio in samples for the current audio configuration.\n\n"
     "The output of process() is the enhanced input delayed by this many samples\n"
     "at the configured sample rate."},
    {},
};

constexpr char kDoc[] =
    ""
    "Context for managing processor state and parameters.\n"
    "\n"
    "Created via Processor.get_context().\n\n"
    "A context may be used from any thread, also while the processor runs\n"
    "process(); parameter changes and reset requests act from the processor's\n"
    "next call. It stays usable after its processor is gone.";

// Without a new slot, and with kFinalNoConstructorFlags, Python code cannot call
// ProcessorContext() itself.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::ProcessorContext>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.ProcessorContext", static_cast<int>(sizeof(ProcessorContextObject)), 0,
                    kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* processor_context_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

// The context is moved into the boxed object, which then owns it.
PyRef new_processor_context(client::ProcessorContext&& context) {
  return new_boxed<client::ProcessorContext>(processor_context_type(), std::move(context));
}

}  // namespace nuv::python
