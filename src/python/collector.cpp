#include "python/collector.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the Collector binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    ""
    "Buffers audio for later analysis.\n"
    "\n"
    "Made together with its Analyzer by analyzer_pair(model).";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.Collector", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* collector_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
