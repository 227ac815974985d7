#include "python/vad_async.h"

#include "python/binding/heap_type.h"

// The class is registered with its name, documentation and text signature; its
// native state, constructor and methods come with the VadAsync binding.

namespace nuv::python {
namespace {

constexpr char kDoc[] =
    "VadAsync(model, config=None, otel_config=None)\n--\n\n"
    "Async voice activity detector backed by a dedicated VAD model.\n"
    "\n"
    "Its methods do not block the event loop. When it runs beside a processor,\n"
    "feed it the unprocessed input audio, not the processor's enhanced output.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.VadAsync", static_cast<int>(sizeof(PyObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* vad_async_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
