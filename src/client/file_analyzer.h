#pragma once

// The client library's whole-recording analysis: the collector and analyzer of one pair,
// driven on the calling thread over independent five-second windows of a buffer in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/analyzer.h"
#include "client/analyzer_pair.h"
#include "client/collector.h"
#include "client/model.h"
#include "nuv.h"

namespace nuv::client {

class FileAnalyzer {
 public:
  // create_analyzer_pair(model). The model is borrowed: the caller keeps it alive for
  // this object's life (its optimal block size is asked at every analysis).
  static FileAnalyzer create(const Model& model);

  // Takes over a pair made from `model`, which the caller keeps alive.
  FileAnalyzer(AnalyzerPair pair, const Model& model) noexcept
      : analyzer_(std::move(pair.analyzer)), collector_(std::move(pair.collector)), model_(&model) {}

  // One result per window of 5 x sample_rate samples, windows starting step_samples apart
  // (a window's length when absent); a buffer no longer than one window gives one window,
  // padded with zeros. Every call initialises the collector at sample_rate with the
  // model's optimal block size (fixed blocks) and resets the pair before each window, so
  // windows are analysed independently. Blocks inside `samples` are passed without
  // copying. A sample rate or step of 0, or a block size of 0, is AudioConfigUnsupported
  // before the library is called; any error ends the call and discards every result.
  std::vector<NuvAnalysisResult> analyze(std::span<const float> samples, uint32_t sample_rate,
                                         std::optional<uint64_t> step_samples = std::nullopt);

  Collector& collector() noexcept { return collector_; }
  Analyzer& analyzer() noexcept { return analyzer_; }

 private:
  // Released collector first, then analyzer (members go in reverse order).
  Analyzer analyzer_;
  Collector collector_;
  const Model* model_;
};

}  // namespace nuv::client
