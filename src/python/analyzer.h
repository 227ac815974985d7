#pragma once

#include "client/analyzer.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using AnalyzerObject = Boxed<client::Analyzer>;

// The class Analyzer, made on first use.
PyTypeObject* analyzer_type();

}  // namespace nuv::python
