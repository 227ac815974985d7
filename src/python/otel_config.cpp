/*
 * Defines the Python class OtelConfig: a final, boxed wrapper around client::OtelSettings with
 * three read-write properties, enable, session_id and export_interval_ms. The constructor binds
 * its arguments, converts each one to the native type and boxes the result. Getters and repr hold
 * a SharedBorrow on the object's BorrowFlag while they read; setters take an ExclusiveBorrow while
 * they write. Each setter converts the new value before taking its borrow, so a conversion error
 * leaves the settings as they were. Other classes read a passed config through read_otel_config,
 * which checks the type and returns a copy made under a shared borrow.
 */
#include "python/otel_config.h"

#include <string>

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/text_debug.h"

namespace nuv::python {
namespace {

// Both helpers reinterpret self as the Boxed layout, so they may only be given OtelConfig
// instances; the methods below receive such instances through this class's slots.
client::OtelSettings& settings(PyObject* self) { return boxed<client::OtelSettings>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::OtelSettings>(self)->borrow; }

// A missing argument (nullptr) and None both mean "no session id" and give nullopt; any other
// value goes through to_text.
std::optional<std::string> to_session_id(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  return to_text(value, name);
}

// enable is required. An omitted session_id falls back to None. An omitted export_interval_ms
// arrives as nullptr and is stored as 0, the documented "use the SDK default" value. For example,
// OtelConfig(True) gives enable=true, no session id and interval 0.
PyObject* otel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    static const Signature<3> signature{
        "OtelConfig()",
        {{{"enable", Fallback::Required}, {"session_id", Fallback::None}, {"export_interval_ms", Fallback::Value}}}};
    const auto bound = signature.bind(args, kwargs);
    client::OtelSettings value;
    value.enable = to_flag(bound[0], "enable");
    value.session_id = to_session_id(bound[1], "session_id");
    value.export_interval_ms = bound[2] == nullptr ? 0 : to_u32(bound[2], "export_interval_ms");
    return new_boxed<client::OtelSettings>(type, std::move(value));
  });
}

// Python asks for a property deletion by passing a null value; every setter sends that case here,
// and raise does not return.
[[noreturn]] void refuse_delete() { raise(PyExc_AttributeError, "can't delete attribute"); }

PyObject* get_enable(PyObject* self, void*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyBool_FromLong(settings(self).enable ? 1 : 0);
  });
}

// The conversion runs before the exclusive borrow, so a TypeError from to_flag is raised without
// having touched the flag.
int set_enable(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    const bool enable = to_flag(value, "enable");
    ExclusiveBorrow borrow(flag(self));
    settings(self).enable = enable;
  });
}

// An absent id reads back as None; a present one is built from its data and size, so the string's
// full length is used rather than a search for a terminator.
PyObject* get_session_id(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(flag(self));
    const auto& id = settings(self).session_id;
    if (!id) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(id->data(), static_cast<Py_ssize_t>(id->size()));
  });
}

// None stores nullopt, so assigning None clears a previously set id.
int set_session_id(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    auto id = to_session_id(value, "session_id");
    ExclusiveBorrow borrow(flag(self));
    settings(self).session_id = std::move(id);
  });
}

PyObject* get_interval(PyObject* self, void*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyLong_FromUnsignedLong(settings(self).export_interval_ms);
  });
}

// to_u32 limits the interval to 0..4294967295; 0 keeps its meaning as "SDK default" after
// assignment as well.
int set_interval(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    const uint32_t interval = to_u32(value, "export_interval_ms");
    ExclusiveBorrow borrow(flag(self));
    settings(self).export_interval_ms = interval;
  });
}

// Renders the settings in a fixed form: the flag as lower-case true/false, the id as
// Some(<debug_text of id>) or None. For example, enable off, no id and interval 500 give
// "OtelConfig(enable=false, session_id=None, export_interval_ms=500)".
PyObject* otel_repr(PyObject* self) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    const client::OtelSettings& value = settings(self);
    std::string text = "OtelConfig(enable=";
    text += value.enable ? "true" : "false";
    text += ", session_id=";
    text += value.session_id ? "Some(" + debug_text(*value.session_id) + ")" : std::string("None");
    text += ", export_interval_ms=" + std::to_string(value.export_interval_ms) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The empty entry at the end is the sentinel that ends the property table.
PyGetSetDef otel_getset[] = {
    {"enable", get_enable, set_enable,
     "Whether to enable OpenTelemetry telemetry.\nOverrides the NUV_SDK_OTEL_ENABLE environment variable.", nullptr},
    {"session_id", get_session_id, set_session_id,
     "Optional session ID for telemetry. If None, a random session ID is generated.", nullptr},
    {"export_interval_ms", get_interval, set_interval,
     "OpenTelemetry metric export interval in milliseconds.\nSet to 0 to use the SDK default of 60,000 ms.", nullptr},
    {},
};

constexpr char kOtelDoc[] =
    "OtelConfig(enable, session_id=None, export_interval_ms=0)\n--\n\n"
    "OpenTelemetry configuration for a Processor or Vad.\n\n"
    "Pass to Processor, ProcessorAsync, Vad, or VadAsync to control telemetry per instance.\n\n"
    "Args:\n"
    "    enable: whether the instance exports usage metrics.\n"
    "    session_id: the telemetry session identifier; None generates a random one.\n"
    "    export_interval_ms: the export interval in milliseconds; 0 keeps the default of 60,000 ms.\n\n"
    "When no OtelConfig is provided, telemetry is configured according to the runtime\n"
    "environment, for example the NUV_SDK_OTEL_ENABLE environment variable.";

PyType_Slot otel_slots[] = {
    {Py_tp_doc, const_cast<char*>(kOtelDoc)},
    {Py_tp_new, reinterpret_cast<void*>(otel_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::OtelSettings>)},
    {Py_tp_repr, reinterpret_cast<void*>(otel_repr)},
    {Py_tp_getset, otel_getset},
    {0, nullptr},
};

// The basic size covers the whole Boxed object, so the settings and their borrow flag are stored
// inside the Python object itself.
PyType_Spec otel_spec = {"nuv_sdk.OtelConfig", static_cast<int>(sizeof(OtelConfigObject)), 0, kFinalTypeFlags,
                         otel_slots};

}  // namespace

// The type is made on the first call and kept in a function-local static; every later call returns
// that same object.
PyTypeObject* otel_config_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(otel_spec);
  return type;
}

// to_instance rejects anything that is not an OtelConfig. The settings are copied out under a
// shared borrow, so later changes to the Python object do not affect the copy the caller received.
client::OtelSettings read_otel_config(PyObject* value, const char* name) {
  PyObject* object = to_instance(value, otel_config_type(), name);
  SharedBorrow borrow(flag(object));
  return settings(object);
}

}  // namespace nuv::python
