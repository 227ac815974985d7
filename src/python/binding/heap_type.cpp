/*
 * Builds a heap type from a spec, over object or over the given base; a failed build throws
 * PyErrorSet with the Python error left set.
 */
#include "python/binding/heap_type.h"

namespace nuv::python {

PyTypeObject* make_type(PyType_Spec& spec, PyObject* base) {
  PyObject* type = base == nullptr ? PyType_FromSpec(&spec) : PyType_FromSpecWithBases(&spec, base);
  if (type == nullptr) throw_python_error();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace nuv::python
