#include "python/vad.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the Vad binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    "Vad(model, config=None, otel_config=None)\n--\n\n"
    "Voice activity detector backed by a dedicated VAD model.\n"
    "\n"
    "The audio passed to process() is not modified. When enhancement and\n"
    "detection run together, feed the detector the unprocessed input block,\n"
    "not the enhanced output.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.Vad", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* vad_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
