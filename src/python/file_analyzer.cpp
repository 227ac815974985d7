#include "python/file_analyzer.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the FileAnalyzer binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    "FileAnalyzer(model)\n--\n\n"
    "Analyzes complete mono audio buffers.\n"
    "\n"
    "Each analyze() call configures the collector for mono input with the\n"
    "model's optimal block size and analyses independent five-second windows,\n"
    "advancing each window's start by step_samples.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.FileAnalyzer", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* file_analyzer_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
