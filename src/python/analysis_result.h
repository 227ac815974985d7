#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The class AnalysisResult, made on first use.
PyTypeObject* analysis_result_type();

}  // namespace nuv::python
