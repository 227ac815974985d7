#pragma once

// NumPy's C API through one table shared by every file of the module; only
// numpy_api.cpp defines it, and import_numpy() fills it at module load.

#include "python/binding/python.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL nuv_sdk_numpy_api
#ifndef NUV_DEFINE_NUMPY_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

namespace nuv::python {

// Loads NumPy's C API; false with a Python error set when NumPy is missing.
bool import_numpy();

}  // namespace nuv::python
