#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class ProcessorAsync, made on first use.
PyTypeObject* processor_async_type();

}  // namespace nuv::python
