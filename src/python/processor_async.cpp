#include "python/processor_async.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the ProcessorAsync binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    "ProcessorAsync(model, config=None, otel_config=None)\n--\n\n"
    "Async wrapper for Processor that offloads work to background threads.\n"
    "\n"
    "Its methods do not block the event loop. The number of processing threads\n"
    "comes from the NUV_NUM_THREADS environment variable.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.ProcessorAsync", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* processor_async_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
