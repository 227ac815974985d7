/*
 * Move-only owner of one NuvAnalyzer handle: moves hand the pointer over and leave nullptr behind,
 * destruction and move-assignment release it with nuv_analyzer_destroy, and the other methods
 * forward to the library through check.
 */
#include "client/analyzer.h"

#include <utility>

#include "client/error.h"

namespace nuv::client {

Analyzer::Analyzer(Analyzer&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Analyzer& Analyzer::operator=(Analyzer&& other) noexcept {
  // Without this guard a self-move would destroy the handle and then keep the destroyed pointer.
  if (this != &other) {
    nuv_analyzer_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Analyzer::~Analyzer() { nuv_analyzer_destroy(handle_); }

void Analyzer::reset() { check(nuv_analyzer_reset(handle_)); }

NuvAnalysisResult Analyzer::analyze() {
  // Zero-initialised so that no field is left indeterminate.
  NuvAnalysisResult result{};
  check(nuv_analyzer_analyze(handle_, &result));
  return result;
}

void Analyzer::terminate_session() { check(nuv_analyzer_terminate_session(handle_)); }

}  // namespace nuv::client
