#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class Model, made on first use.
PyTypeObject* model_type();

}  // namespace nuv::python
