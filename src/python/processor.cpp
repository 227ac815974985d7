#include "python/processor.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the Processor binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    "Processor(model, config=None, otel_config=None)\n--\n\n"
    "High-level wrapper for the Velmirr audio enhancement processor.\n"
    "\n"
    "Enhances blocks of mono float32 audio. Pass a ProcessorConfig to the\n"
    "constructor or call initialize() before process().";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.Processor", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* processor_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
