#pragma once

// The client library's analyzer: the sole owner of one NuvAnalyzer handle, the analysing
// half of an analyzer pair (made with its Collector by create_analyzer_pair). Used by one
// thread at a time, which may differ from its collector's.

#include "nuv.h"

namespace nuv::client {

class Analyzer {
 public:
  // Takes ownership of a non-null handle.
  explicit Analyzer(NuvAnalyzer* handle) noexcept : handle_(handle) {}
  Analyzer(Analyzer&& other) noexcept;
  Analyzer& operator=(Analyzer&& other) noexcept;
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;
  // Releases the handle with nuv_analyzer_destroy; the collector keeps working.
  ~Analyzer();

  // Requests a reset of the pair: the collector empties its window before its next block,
  // and analyses see silence until then.
  void reset();
  // The seven scores of the newest window the collector published. A window the model
  // cannot analyse is Internal. Takes as long as the model needs; not for audio threads.
  NuvAnalysisResult analyze();
  // Ends the telemetry session (an analyzer never has one); analysis goes on.
  void terminate_session();

  NuvAnalyzer* handle() const noexcept { return handle_; }

 private:
  NuvAnalyzer* handle_;
};

}  // namespace nuv::client
