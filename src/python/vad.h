#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class Vad, made on first use.
PyTypeObject* vad_type();

}  // namespace nuv::python
