#pragma once

#include <utility>

#include "client/file_analyzer.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

// A FileAnalyzer's native state: the Model object it was made from, kept alive for the
// client analyzer that borrows it, and that analyzer. Released analyzer first (collector
// handle, then analyzer handle), then the model reference.
struct FileAnalyzerState {
  PyRef model;
  client::FileAnalyzer files;

  FileAnalyzerState(PyRef m, client::FileAnalyzer&& f) noexcept : model(std::move(m)), files(std::move(f)) {}
};

using FileAnalyzerObject = Boxed<FileAnalyzerState>;

// The class FileAnalyzer, made on first use.
PyTypeObject* file_analyzer_type();

}  // namespace nuv::python
