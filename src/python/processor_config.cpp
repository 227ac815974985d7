/*
 * Exposes the client AudioConfig to Python as the final class ProcessorConfig: a boxed value plus
 * a borrow flag. The constructor binds sample_rate and block_size as required arguments and
 * variable_block_size as an optional one, and the static optimal() fills whichever of rate and
 * block size is not given from a Model. Property getters and repr read under a shared borrow.
 * Setters convert the new value first and only then write it under an exclusive borrow. Other
 * bindings reach the type through processor_config_type, copy its fields out with
 * read_processor_config and wrap values with new_processor_config.
 */
#include "python/processor_config.h"

#include <optional>
#include <string>

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/model.h"

namespace nuv::python {
namespace {

// Both accessors treat self as a Boxed<AudioConfig>; the type's own slots pass such objects, and
// read_processor_config checks the object with to_instance before using them.
client::AudioConfig& config(PyObject* self) { return boxed<client::AudioConfig>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::AudioConfig>(self)->borrow; }

// No range check happens here: per the class doc the values are only checked when a processor,
// detector or collector is initialised.
PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    static const Signature<3> signature{"ProcessorConfig()",
                                        {{{"sample_rate", Fallback::Required},
                                          {"block_size", Fallback::Required},
                                          {"variable_block_size", Fallback::Value}}}};
    const auto bound = signature.bind(args, kwargs);
    client::AudioConfig value;
    value.sample_rate = to_u32(bound[0], "sample_rate");
    value.block_size = to_usize(bound[1], "block_size");
    // An unset optional argument leaves a null slot, which gives false; otherwise to_flag decides,
    // and any conversion error names the argument.
    value.variable_block_size = bound[2] != nullptr && to_flag(bound[2], "variable_block_size");
    return new_boxed<client::AudioConfig>(type, value);
  });
}

// A static method, so the first parameter is unused. Every argument is converted before the
// model's borrow is taken, so a bad argument raises without ever holding it.
PyObject* optimal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<4> signature{"ProcessorConfig.optimal()",
                                        {{{"model", Fallback::Required},
                                          {"sample_rate", Fallback::None},
                                          {"block_size", Fallback::None},
                                          {"variable_block_size", Fallback::Value}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    ModelObject* model = to_model(bound[0], "model");
    std::optional<uint32_t> sample_rate;
    if (bound[1] != nullptr) sample_rate = to_u32(bound[1], "sample_rate");
    std::optional<uint64_t> block_size;
    if (bound[2] != nullptr) block_size = to_usize(bound[2], "block_size");
    client::AudioConfig value;
    value.variable_block_size = bound[3] != nullptr && to_flag(bound[3], "variable_block_size");
    {
      // The rate is settled before the block size because the optimal block size depends on it.
      // For example, optimal(model, sample_rate=44100) gives block_size =
      // optimal_block_size(44100), and with neither given both come from the model's native rate.
      SharedBorrow borrow(model->borrow);
      value.sample_rate = sample_rate ? *sample_rate : model->value.optimal_sample_rate();
      value.block_size = block_size ? *block_size : model->value.optimal_block_size(value.sample_rate);
    }
    return new_processor_config(value);
  });
}

PyMethodDef config_methods[] = {
    {"optimal", as_cfunction(optimal), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "optimal(model, sample_rate=None, block_size=None, variable_block_size=False)\n--\n\n"
     "Returns a ProcessorConfig pre-filled with the model's optimal settings.\n\n"
     "Args:\n"
     "    model: the Model the configuration is for.\n"
     "    sample_rate: the sample rate in Hz; None takes the model's native rate.\n"
     "    block_size: samples per processing call; None takes the model's optimal\n"
     "        block size at the chosen sample rate.\n"
     "    variable_block_size: allow calls shorter than block_size, at the cost of added latency.\n\n"
     "Example:\n"
     "    config = ProcessorConfig.optimal(model, sample_rate=44100)\n"
     "    processor = Processor(model, config)"},
    {},
};

// A setter receives a null value for `del obj.attr`; raise does not return, so the setter stops
// there.
[[noreturn]] void refuse_delete() { raise(PyExc_AttributeError, "can't delete attribute"); }

PyObject* get_sample_rate(PyObject* self, void*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyLong_FromUnsignedLong(config(self).sample_rate);
  });
}

int set_sample_rate(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    // Converting before taking the exclusive borrow means a conversion error leaves the field
    // unchanged and the flag untouched; the other two setters follow the same order.
    const uint32_t rate = to_u32(value, "sample_rate");
    ExclusiveBorrow borrow(flag(self));
    config(self).sample_rate = rate;
  });
}

PyObject* get_block_size(PyObject* self, void*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyLong_FromUnsignedLongLong(config(self).block_size);
  });
}

int set_block_size(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    const uint64_t size = to_usize(value, "block_size");
    ExclusiveBorrow borrow(flag(self));
    config(self).block_size = size;
  });
}

PyObject* get_variable(PyObject* self, void*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyBool_FromLong(config(self).variable_block_size ? 1 : 0);
  });
}

int set_variable(PyObject* self, PyObject* value, void*) {
  return guarded_status([&] {
    if (value == nullptr) refuse_delete();
    const bool variable = to_flag(value, "variable_block_size");
    ExclusiveBorrow borrow(flag(self));
    config(self).variable_block_size = variable;
  });
}

PyObject* config_repr(PyObject* self) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    const client::AudioConfig& value = config(self);
    // The flag is spelled in lowercase, e.g. "ProcessorConfig(sample_rate=48000, block_size=480,
    // variable_block_size=false)".
    const std::string text = "ProcessorConfig(sample_rate=" + std::to_string(value.sample_rate) +
                             ", block_size=" + std::to_string(value.block_size) +
                             ", variable_block_size=" + (value.variable_block_size ? "true" : "false") + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// Every attribute has both a getter and a setter; the empty entry ends the table.
PyGetSetDef config_getset[] = {
    {"sample_rate", get_sample_rate, set_sample_rate, "Sample rate in Hz (8000 - 192000)", nullptr},
    {"block_size", get_block_size, set_block_size,
     "Number of samples provided to each processing call.\nNote that using a non-optimal block size increases "
     "latency.",
     nullptr},
    {"variable_block_size", get_variable, set_variable,
     "Allows calls shorter than block_size at the cost of added latency.", nullptr},
    {},
};

// The first line followed by "--" forms the text signature that Python reports for the class.
constexpr char kConfigDoc[] =
    "ProcessorConfig(sample_rate, block_size, variable_block_size=False)\n--\n\n"
    "Audio configuration passed to Processor.initialize(), Vad.initialize(),\n"
    "and Collector.initialize().\n\n"
    "Args:\n"
    "    sample_rate: sample rate in Hz (8000 - 192000).\n"
    "    block_size: number of samples passed to each processing call.\n"
    "    variable_block_size: allow calls shorter than block_size, at the cost of added latency.\n\n"
    "The values are checked when a processor, detector or collector is initialised.\n"
    "ProcessorConfig.optimal(model) gives the model's optimal settings.\n\n"
    "Example:\n"
    "    config = ProcessorConfig(48000, 480)";

// There is no init slot, so config_new sets every field; dealloc_boxed tears down the boxed value.
PyType_Slot config_slots[] = {
    {Py_tp_doc, const_cast<char*>(kConfigDoc)},
    {Py_tp_new, reinterpret_cast<void*>(config_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::AudioConfig>)},
    {Py_tp_repr, reinterpret_cast<void*>(config_repr)},
    {Py_tp_getset, config_getset},
    {Py_tp_methods, config_methods},
    {0, nullptr},
};

PyType_Spec config_spec = {"nuv_sdk.ProcessorConfig", static_cast<int>(sizeof(ProcessorConfigObject)), 0,
                           kFinalTypeFlags, config_slots};

}  // namespace

// Built on the first call and cached in the static, so later calls return the same type object.
PyTypeObject* processor_config_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(config_spec);
  return type;
}

// Returning by value copies the fields while the shared borrow is held, so later changes through
// the setters do not reach the copy.
client::AudioConfig read_processor_config(PyObject* value, const char* name) {
  PyObject* object = to_instance(value, processor_config_type(), name);
  SharedBorrow borrow(flag(object));
  return config(object);
}

PyRef new_processor_config(const client::AudioConfig& config) {
  return new_boxed<client::AudioConfig>(processor_config_type(), config);
}

}  // namespace nuv::python
