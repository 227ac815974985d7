#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class Processor, made on first use.
PyTypeObject* processor_type();

}  // namespace nuv::python
