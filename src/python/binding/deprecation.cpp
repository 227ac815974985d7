/*
 * Issues a DeprecationWarning through the warnings module's warn, which is looked up on every
 * call. If any step fails, including a filter that turns the warning into an error, the function
 * throws with that Python error set.
 */
#include "python/binding/deprecation.h"

#include "python/binding/py_ref.h"

namespace nuv::python {

void warn_deprecated(const char* message) {
  PyRef warnings = PyRef::checked(PyImport_ImportModule("warnings"));
  PyRef warn = PyRef::checked(PyObject_GetAttrString(warnings.get(), "warn"));
  PyRef text = PyRef::checked(PyUnicode_FromString(message));
  PyRef result =
      PyRef::checked(PyObject_CallFunctionObjArgs(warn.get(), text.get(), PyExc_DeprecationWarning, nullptr));
}

}  // namespace nuv::python
