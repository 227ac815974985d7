#pragma once

#include "nuv.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using AnalysisResultObject = Boxed<NuvAnalysisResult>;

// The class AnalysisResult, made on first use.
PyTypeObject* analysis_result_type();

// A new AnalysisResult holding the seven scores.
PyRef new_analysis_result(const NuvAnalysisResult& scores);

}  // namespace nuv::python
