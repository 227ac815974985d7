#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class ProcessorContext, made on first use.
PyTypeObject* processor_context_type();

}  // namespace nuv::python
