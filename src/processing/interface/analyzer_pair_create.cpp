#include "processing/interface/analyzer_pair_create.h"

#include <utility>

#include "processing/interface/core_create.h"
#include "processing/model_pipeline/model_pipeline.h"
#include "telemetry/session/telemetry_session.h"
#include "telemetry/session/telemetry_settings.h"

namespace nuv::processing {
namespace {

// Builds both halves; takes the runner and the telemetry part only once nothing can fail
// any more.
AnalyzerPairCores assemble(CreatedRunner& created, TelemetryPart& telemetry, const ModelMetadata::Analysis& analysis,
                           std::size_t window_length) {
  ModelPipeline pipeline = pipeline_build(created.runner->metadata(), analysis.window_frames);
  auto control = std::make_shared<CollectorControl>();

  auto analyzer = std::make_unique<AnalyzerCore>();
  analyzer->window_reader = std::move(pipeline.spectrogram_reader);
  pipeline.spectrogram_reader.reset();
  analyzer->fft_size = analysis.stft.fft_size;
  analyzer->window_size = analysis.stft.window_size;
  analyzer->hop_size = analysis.stft.hop_size;
  analyzer->sample_rate = analysis.stft.sample_rate;
  analyzer->control = control;
  analyzer->zero_window.assign(window_length, fft::Complex{0.0f, 0.0f});
  analyzer->window_length = window_length;
  analyzer->min_frames = analysis.min_frames;
  analyzer->max_frames = analysis.window_frames;
  analyzer->risk_weights = analysis.risk_weights;

  auto collector = std::make_unique<CollectorCore>(CollectorCore{{}, std::move(pipeline), std::move(control), false});

  analyzer->runner = std::move(created.runner);
  analyzer->telemetry = std::move(telemetry);
  return {std::move(collector), std::move(analyzer)};
}

}  // namespace

Expected<AnalyzerPairCores, NuvErrorCode> analyzer_pair_from_runner(CreatedRunner created, TelemetryPart telemetry) {
  const auto* analysis = created.runner->metadata().get_if<ModelMetadata::Analysis>();
  NuvErrorCode refusal = NUV_OK;
  std::optional<std::size_t> window_length;
  if (created.kind != RunnerKind::Analyzer || analysis == nullptr) {
    refusal = NUV_ERROR_MODEL_TYPE_UNSUPPORTED;
  } else {
    // A window of no frames cannot be analysed; one whose size does not fit cannot be made.
    window_length = spectrogram_window_length(analysis->stft, analysis->window_frames);
    if (!window_length || *window_length == 0) refusal = NUV_ERROR_MODEL_INVALID;
  }
  if (refusal != NUV_OK) {
    release_telemetry_part(telemetry);
    return unexpected(refusal);
  }
  try {
    return assemble(created, telemetry, *analysis, *window_length);
  } catch (...) {
    release_telemetry_part(telemetry);
    throw;
  }
}

Expected<CreatedAnalyzerPair, NuvErrorCode> analyzer_pair_create(MappedModel& model) {
  SharedMappedModel share = SharedMappedModel::share(model);
  auto runner = create_runner(share->model);
  if (!runner) return unexpected(runner_failure_status(runner.error()));
  // Analyzer pairs never export metrics: fixed settings with metrics off.
  TelemetryPart telemetry =
      telemetry::telemetry_session_start(telemetry::TelemetrySettings{}, (*runner).runner->model_id());
  // On failure the runner goes with the failed assembly, before the share it borrows from.
  auto cores = analyzer_pair_from_runner(std::move(*runner), std::move(telemetry));
  if (!cores) return unexpected(cores.error());
  return CreatedAnalyzerPair{std::move(*cores), std::move(share)};
}

}  // namespace nuv::processing
