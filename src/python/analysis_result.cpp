#include "python/analysis_result.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the AnalysisResult binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    ""
    "The result of analyzing an audio signal with an Analyzer.\n"
    "\n"
    "Scores lie in 0.0 to 1.0; for all fields except speaker_loudness, lower\n"
    "values mean less problematic audio.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.AnalysisResult", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* analysis_result_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
