#include "python/vad_context.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the VadContext binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    ""
    "Thread-safe context for a Vad.\n"
    "\n"
    "Reads the published speech decision and probability and sets the\n"
    "detector's parameters from any thread. Created via Vad.get_context().";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.VadContext", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* vad_context_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
