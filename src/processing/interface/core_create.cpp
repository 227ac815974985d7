#include "processing/interface/core_create.h"

#include <cmath>
#include <optional>
#include <utility>

#include "model_container/metadata/dynamic_oa_config.h"
#include "processing/smooth_mixer/mixer_environment.h"
#include "processing/smooth_mixer/smooth_mixer.h"
#include "telemetry/session/telemetry_session.h"
#include "telemetry/session/telemetry_settings.h"

namespace nuv::processing {
namespace {

struct Levels {
  float default_level = 1.0f;
  float scale = 1.0f;
};

template <class V>
Levels levels_of(const V& metadata) noexcept {
  return {metadata.default_enhancement_level.value_or(1.0f), metadata.enhancement_level_scale.value_or(1.0f)};
}

Levels levels_of(const ModelMetadata& metadata) noexcept {
  if (const auto* md = metadata.get_if<ModelMetadata::Enhancement>()) return levels_of(*md);
  if (const auto* md = metadata.get_if<ModelMetadata::TseEnhancement>()) return levels_of(*md);
  return {};
}

// Whether the smooth mixer works with the model's settings where it will run with them,
// as the environment overrides them: the mixer is built from the overridden values, so a
// stored value that a variable replaces does not count. It runs only for a runner that
// gives a voice-activity value (the pipeline mixes any other's hops linearly) and only
// without NUV_SKIP_MODEL_POSTPROCESSING; the routing threshold is read only while
// NUV_DISABLE_SMART_MIXER_ROUTING leaves routing on. Reads the environment.
bool mixer_usable(const std::optional<DynamicOaConfig>& mixer, const ModelRunner& runner) {
  if (!mixer || !runner.gives_voice_activity() || postprocessing_skipped_by_environment()) return true;
  return smooth_mixer_settings_usable(with_environment_overrides(*mixer), mixer_routing_enabled_by_environment());
}

// Whether the f32 settings the core reads from the metadata besides the levels can be
// worked with: the smooth mixer's where it runs, and a detector's speech threshold, which
// must be finite. (An enhancement model's detector defaults are kept, not read.)
bool settings_usable(const ModelRunner& runner) {
  const ModelMetadata& metadata = runner.metadata();
  if (const auto* md = metadata.get_if<ModelMetadata::Enhancement>()) {
    return mixer_usable(md->dynamic_oa_config, runner);
  }
  if (const auto* md = metadata.get_if<ModelMetadata::TseEnhancement>()) {
    return mixer_usable(md->dynamic_oa_config, runner);
  }
  if (const auto* md = metadata.get_if<ModelMetadata::Vad>()) return std::isfinite(md->vad_config.sensitivity);
  return true;
}

// Builds the pipeline and the control and assembles the core; takes the runner and the
// telemetry part only once nothing can fail any more.
Expected<std::unique_ptr<ProcessorCore>, NuvErrorCode> assemble(CreatedRunner& created, TelemetryPart& telemetry,
                                                                Levels levels) {
  ModelPipeline pipeline = core_build(created.runner->metadata());
  const StftConfig& native = pipeline.stft_config;
  const auto delay = core_audio_delay(0, native.fft_size, native.hop_size, pipeline.lookahead_frames);
  if (!delay) return unexpected(NUV_ERROR_MODEL_INVALID);

  auto control = std::make_shared<ProcessorControl>();
  control->audio_delay.store(*delay, std::memory_order_relaxed);
  control->enhancement_level.store(levels.default_level, std::memory_order_relaxed);

  auto core = std::make_unique<ProcessorCore>();
  core->reblock.block_size = native.hop_size;
  core->reblock.hop_size = native.hop_size;
  core->pipeline.emplace(std::move(pipeline));
  core->runner_kind = created.kind;
  core->runner = std::move(created.runner);
  core->telemetry = std::move(telemetry);
  core->control = std::move(control);
  core->audio_delay = *delay;
  core->sample_rate = native.sample_rate;
  core->level_scale = levels.scale;
  return core;
}

// Why the core refuses a runner, or NUV_OK.
NuvErrorCode core_refusal(const CreatedRunner& created) {
  const ModelMetadata& metadata = created.runner->metadata();
  const Levels levels = levels_of(metadata);
  if (created.kind == RunnerKind::Analyzer || created.kind == RunnerKind::Enrollment ||
      (created.kind == RunnerKind::Vad && metadata.kind() != ModelMetadataKind::Vad)) {
    // The core runs enhancement and detector roads only, and the detector road needs the
    // speech decision that only voice-activity metadata gives.
    return NUV_ERROR_MODEL_TYPE_UNSUPPORTED;
  }
  if (!std::isfinite(levels.default_level) || !std::isfinite(levels.scale)) {
    // A level that is not finite would turn every processed sample into NaN.
    return NUV_ERROR_MODEL_INVALID;
  }
  if (!settings_usable(*created.runner)) {
    // A detector threshold that is not finite detects no speech and never gives way to
    // a new sensitivity; unusable mixer settings turn the mix into NaN or silence, or
    // keep it in routing, for good.
    return NUV_ERROR_MODEL_INVALID;
  }
  return NUV_OK;
}

}  // namespace

Expected<std::unique_ptr<ProcessorCore>, NuvErrorCode> core_from_runner(CreatedRunner created,
                                                                        TelemetryPart telemetry) {
  const Levels levels = levels_of(created.runner->metadata());
  const NuvErrorCode refusal = core_refusal(created);
  if (refusal != NUV_OK) {
    release_telemetry_part(telemetry);
    return unexpected(refusal);
  }
  try {
    auto core = assemble(created, telemetry, levels);
    if (!core) release_telemetry_part(telemetry);
    return core;
  } catch (...) {
    release_telemetry_part(telemetry);
    throw;
  }
}

NuvErrorCode runner_failure_status(const RunnerCreationFailure& failure) noexcept {
  // Only an unknown pair is "not supported"; a model whose working memory or network
  // cannot be made is an invalid model.
  return failure.reason == RunnerCreationFailure::Reason::NotSupported ? NUV_ERROR_MODEL_TYPE_UNSUPPORTED
                                                                       : NUV_ERROR_MODEL_INVALID;
}

Expected<CreatedCore, NuvErrorCode> core_create(MappedModel& model, const NuvOtelConfig* otel) {
  SharedMappedModel share = SharedMappedModel::share(model);
  auto runner = create_runner(share->model);
  if (!runner) return unexpected(runner_failure_status(runner.error()));
  // A refused model never opens a telemetry session.
  if (const NuvErrorCode refusal = core_refusal(*runner); refusal != NUV_OK) return unexpected(refusal);
  const telemetry::TelemetrySettings settings = telemetry::telemetry_settings_from_config(otel);
  TelemetryPart telemetry = telemetry::telemetry_session_start(settings, (*runner).runner->model_id());
  // On failure the runner goes with the failed assembly, before the share it borrows from.
  auto core = core_from_runner(std::move(*runner), std::move(telemetry));
  if (!core) return unexpected(core.error());
  // Passthrough has no look-ahead of its own; the pipeline supplies the one the model declares.
  (*core)->pipeline->emulate_lookahead = share->model.network.kind() == ModelNetworkKind::Passthrough;
  return CreatedCore{std::move(*core), std::move(share)};
}

}  // namespace nuv::processing
