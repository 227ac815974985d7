/*
 * Defining this before the include makes this file the owner of the shared NumPy API table.
 */
#define NUV_DEFINE_NUMPY_API
#include "python/binding/numpy_api.h"

namespace nuv::python {

bool import_numpy() {
  import_array1(false);
  return true;
}

}  // namespace nuv::python
