#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class FileAnalyzer, made on first use.
PyTypeObject* file_analyzer_type();

}  // namespace nuv::python
