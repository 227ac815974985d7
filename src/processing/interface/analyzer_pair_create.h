#pragma once

#include <memory>

#include "model_container/container/deserialization/expected.h"
#include "networks/runners/runner_factory.h"
#include "nuv.h"
#include "processing/core/analyzer_core.h"
#include "processing/core/collector_core.h"
#include "processing/core/telemetry_part.h"
#include "processing/interface/mapped_model.h"

namespace nuv::processing {

// The two halves of a new analyzer pair, sharing one control record and one window
// exchange; the analyzer's runner borrows a model the caller keeps loaded.
struct AnalyzerPairCores {
  std::unique_ptr<CollectorCore> collector;
  std::unique_ptr<AnalyzerCore> analyzer;
};

// Steps after the runner: refuses any runner but an analyzer's over analysis metadata
// (105) and a window of no frames or of a size that does not fit (100), builds the
// collector's pipeline with a spectrogram window of the metadata's max frames, moves the
// window's reader to the analyzer, and makes the control and the analyzer's zero window.
// On failure the runner and the telemetry part are released. Allocates.
Expected<AnalyzerPairCores, NuvErrorCode> analyzer_pair_from_runner(CreatedRunner created, TelemetryPart telemetry);

// A pair for `model` and the share of it that the analyzer keeps.
struct CreatedAnalyzerPair {
  AnalyzerPairCores cores;
  SharedMappedModel model;
};

// Takes a share of the model, creates its runner (105 when none exists for the model, 100
// when its working memory or network cannot be made), starts a telemetry session with
// metrics disabled whatever the environment says (so the analyzer has none), then
// analyzer_pair_from_runner. On failure nothing is left. Allocates.
Expected<CreatedAnalyzerPair, NuvErrorCode> analyzer_pair_create(MappedModel& model);

}  // namespace nuv::processing
