#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class VadContext, made on first use.
PyTypeObject* vad_context_type();

}  // namespace nuv::python
