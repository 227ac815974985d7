/*
 * Binds a client::VadContext, boxed together with a BorrowFlag, to Python as nuv_sdk.VadContext.
 * Every method runs its body inside guarded and parses any arguments through a static Signature.
 * It then holds a SharedBorrow of the object's flag while it calls the context and converts the
 * result to a Python bool, float or int. The type object is built from spec on the first call to
 * vad_context_type, and new_vad_context moves a context into a new instance of it.
 */
#include "python/vad_context.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/deprecation.h"
#include "python/parameters.h"

namespace nuv::python {
namespace {

// Both accessors reach into the Boxed wrapper of self, so they assume self is an instance of this
// type; they are called only from this type's methods.
const client::VadContext& context(PyObject* self) { return boxed<client::VadContext>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::VadContext>(self)->borrow; }

PyObject* is_speech_detected(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyBool_FromLong(context(self).is_speech_detected() ? 1 : 0);
  });
}

PyObject* raw_vad_probability(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyFloat_FromDouble(context(self).raw_vad_probability());
  });
}

PyObject* get_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    // Built once, on the first call; its single argument, parameter, has no fallback and must be
    // given.
    static const Signature<1> signature{"VadContext.get_parameter()", {{{"parameter", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // Arguments are bound and read before the borrow is taken, so the flag is held only for the
    // context call and the conversion of its result.
    const VadParameterId parameter = read_vad_parameter(bound[0], "parameter");
    SharedBorrow borrow(flag(self));
    return PyFloat_FromDouble(context(self).parameter(static_cast<uint32_t>(parameter)));
  });
}

// Behaves like get_parameter apart from the deprecation warning, which is issued while the borrow
// is held and before the value is read.
PyObject* parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<1> signature{"VadContext.parameter()", {{{"parameter", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const VadParameterId parameter = read_vad_parameter(bound[0], "parameter");
    SharedBorrow borrow(flag(self));
    warn_deprecated("parameter() is deprecated, use get_parameter() instead");
    return PyFloat_FromDouble(context(self).parameter(static_cast<uint32_t>(parameter)));
  });
}

PyObject* set_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature<2> signature{"VadContext.set_parameter()",
                                        {{{"parameter", Fallback::Required}, {"value", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const VadParameterId parameter = read_vad_parameter(bound[0], "parameter");
    // Python numbers are read as double and narrowed to float at the call, so a value such as 0.6
    // is stored as the nearest float.
    const double value = to_float(bound[1], "value");
    SharedBorrow borrow(flag(self));
    // The call goes through the const reference from context(), so set_parameter and reset are
    // const members of client::VadContext.
    context(self).set_parameter(static_cast<uint32_t>(parameter), static_cast<float>(value));
    Py_RETURN_NONE;
  });
}

PyObject* get_prediction_delay(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    // PyLong_FromSize_t makes the delay a non-negative Python int.
    return PyLong_FromSize_t(context(self).prediction_delay());
  });
}

PyObject* reset(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(flag(self));
    context(self).reset();
    Py_RETURN_NONE;
  });
}

// Each docstring opens with a name($self, ...) line and a -- line, the form CPython reads as the
// text signature. The FASTCALL entries pass through as_cfunction because their C signature differs
// from PyCFunction, and the empty entry ends the table.
PyMethodDef methods[] = {
    {"is_speech_detected", is_speech_detected, METH_NOARGS,
     "is_speech_detected($self)\n--\n\n"
     "Returns the post-processed VAD prediction.\n\n"
     "True while speech is detected: the model's probabilities after the\n"
     "sensitivity threshold, the minimum speech duration and the hold duration."},
    {"raw_vad_probability", raw_vad_probability, METH_NOARGS,
     "raw_vad_probability($self)\n--\n\n"
     "Returns the VAD model's raw speech probability without SDK post-processing."},
    {"get_parameter", as_cfunction(get_parameter), METH_FASTCALL | METH_KEYWORDS,
     "get_parameter($self, parameter)\n--\n\n"
     "Retrieves the current value of a VAD parameter.\n\n"
     "Args:\n"
     "    parameter: a VadParameter.\n\n"
     "Returns:\n"
     "    The value as it was set (durations in seconds, not rounded to model hops)."},
    {"parameter", as_cfunction(parameter), METH_FASTCALL | METH_KEYWORDS,
     "parameter($self, parameter)\n--\n\n"
     "Deprecated: Use get_parameter instead."},
    {"set_parameter", as_cfunction(set_parameter), METH_FASTCALL | METH_KEYWORDS,
     "set_parameter($self, parameter, value)\n--\n\n"
     "Modifies a VAD parameter.\n\n"
     "Args:\n"
     "    parameter: a VadParameter.\n"
     "    value: the new value; it acts from the detector's next process() call.\n\n"
     "Raises:\n"
     "    ParameterOutOfRangeError: the value lies outside the parameter's range.\n\n"
     "Example:\n"
     "    context.set_parameter(VadParameter.Sensitivity, 0.6)"},
    {"get_prediction_delay", get_prediction_delay, METH_NOARGS,
     "get_prediction_delay($self)\n--\n\n"
     "Returns the total VAD prediction delay in samples.\n\n"
     "The published prediction lags its input by this many samples; no audio is delayed."},
    {"reset", reset, METH_NOARGS,
     "reset($self)\n--\n\n"
     "Clears the VAD's internal state and published predictions.\n\n"
     "The published decision and probability read False and 0.0 at once; the\n"
     "detector clears its state at its next processed block."},
    {},
};

constexpr char kDoc[] =
    ""
    "Thread-safe context for a Vad.\n"
    "\n"
    "Reads the published speech decision and probability and sets the\n"
    "detector's parameters from any thread. Created via Vad.get_context().";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::VadContext>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size covers the whole Boxed object, and the item size is 0 because instances have a
// fixed size.
PyType_Spec spec = {"nuv_sdk.VadContext", static_cast<int>(sizeof(VadContextObject)), 0, kFinalNoConstructorFlags,
                    slots};

}  // namespace

PyTypeObject* vad_context_type() {
  // The type is cached after the first success. If make_type returns null, type stays null and the
  // next call tries again.
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

// The type is fetched, and built if need be, before the context is moved into the new object.
PyRef new_vad_context(client::VadContext&& context) {
  return new_boxed<client::VadContext>(vad_context_type(), std::move(context));
}

}  // namespace nuv::python
