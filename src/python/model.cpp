#include "python/model.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the Model binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    ""
    "High-level wrapper for an Velmirr model.\n"
    "\n"
    "Load one with Model.from_file(path); processors, detectors and analyzers\n"
    "take it. Each of them keeps its own share of the loaded model, so the Model\n"
    "object may be released before them.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.Model", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* model_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
