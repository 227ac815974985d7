#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class VadAsync, made on first use.
PyTypeObject* vad_async_type();

}  // namespace nuv::python
