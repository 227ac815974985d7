#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class Analyzer, made on first use.
PyTypeObject* analyzer_type();

}  // namespace nuv::python
