#pragma once

#include "client/model.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using ModelObject = Boxed<client::Model>;

// The class Model, made on first use.
PyTypeObject* model_type();

// The Model of a `model` argument (TypeError naming `name` for any other
// object). Callers hold a SharedBorrow on its flag while they use the handle.
ModelObject* to_model(PyObject* value, const char* name);

}  // namespace nuv::python
