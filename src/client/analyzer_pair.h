#pragma once

#include "client/analyzer.h"
#include "client/collector.h"
#include "client/model.h"

namespace nuv::client {

// The two halves of one analyzer pair.
struct AnalyzerPair {
  Collector collector;
  Analyzer analyzer;
};

// Records wrapper identifier 2 (the first identifier of the process wins), then creates a
// pair from `model`, which is only borrowed: the analyzer keeps its own share of the
// loaded model. A model of another kind is ModelTypeUnsupported. Allocates; not for audio
// threads.
AnalyzerPair create_analyzer_pair(const Model& model);

}  // namespace nuv::client
