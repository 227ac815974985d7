#pragma once

#include <memory>

#include "model_container/container/deserialization/expected.h"
#include "networks/runners/runner_factory.h"
#include "nuv.h"
#include "processing/core/processor_core.h"
#include "processing/core/telemetry_part.h"
#include "processing/interface/mapped_model.h"

namespace nuv::processing {

// A created core and the share of the model its runner borrows from. The owner releases
// the core (release_core) before it drops the share.
struct CreatedCore {
  std::unique_ptr<ProcessorCore> core;
  SharedMappedModel model;
};

// The create entries' status for a runner that could not be made: 105 when no runner
// exists for the model's pair, 100 when its working memory or network cannot be made.
NuvErrorCode runner_failure_status(const RunnerCreationFailure& failure) noexcept;

// Assembles a core for `model`: takes a share of the model, creates its runner (105 when
// none exists for the model, 100 when the file's working-memory sizes cannot be honoured),
// starts its telemetry session from `otel` (null: the environment's settings; creation
// never fails on account of telemetry), then core_from_runner. On failure nothing is left:
// runner, session and share are released. Allocates.
Expected<CreatedCore, NuvErrorCode> core_create(MappedModel& model, const NuvOtelConfig* otel);

// Steps after the runner: refuses analyzer and enrollment runners (105), reads the
// default enhancement level and level scale (1.0 when absent; 100 when not finite),
// refuses a detector's sensitivity that is not finite and smooth-mixer settings that, as
// the environment overrides them now, are not usable (smooth_mixer_settings_usable) where
// the mixer will run with them: not for a runner that gives no voice-activity value, nor
// with NUV_SKIP_MODEL_POSTPROCESSING set, and the routing threshold not with
// NUV_DISABLE_SMART_MIXER_ROUTING set (100),
// builds the pipeline and the control with the delay at the native rate, and assembles the
// core, not initialised. On failure the telemetry part is released. The runner borrows a
// model that the caller keeps loaded for the core's life. Reads the environment; allocates.
Expected<std::unique_ptr<ProcessorCore>, NuvErrorCode> core_from_runner(CreatedRunner created, TelemetryPart telemetry);

}  // namespace nuv::processing
