#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class Collector, made on first use.
PyTypeObject* collector_type();

}  // namespace nuv::python
