#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model_container/container/deserialization/expected.h"
#include "model_container/decoded_model.h"
#include "networks/loaded_model.h"
#include "networks/model_storage.h"
#include "networks/runners/model_runner.h"
#include "networks/runners/runner_kind.h"

namespace nuv {

// How a runner sizes its f32 input buffer N from the bin count F.
enum class InputLayout : std::uint8_t {
  None,              // 0 (Passthrough)
  LookBack,          // 2·F·T, T the network's window_frames
  AnalysisWindow,    // F·window_frames of the Analysis metadata
  EnrollmentFrames,  // 2·F·input_frames of the Enrollment metadata
};

// One accepted (metadata variant, network variant) pair and what it becomes.
struct RunnerRecipe {
  ModelMetadataKind metadata;
  ModelNetworkKind network;
  LoadedModel loaded;
  RunnerKind runner;
  InputLayout input;
};

// Every pair create_runner accepts; any other pair is not supported.
inline constexpr std::array<RunnerRecipe, 11> kRunnerRecipes{{
    {ModelMetadataKind::Enhancement, ModelNetworkKind::Dfn, LoadedModel::Dfn, RunnerKind::Enhancement,
     InputLayout::LookBack},
    {ModelMetadataKind::DefaultEnhancement, ModelNetworkKind::Dfn, LoadedModel::Dfn, RunnerKind::Enhancement,
     InputLayout::LookBack},
    {ModelMetadataKind::Enhancement, ModelNetworkKind::FastEnhancer, LoadedModel::FastEnhancer, RunnerKind::Enhancement,
     InputLayout::LookBack},
    {ModelMetadataKind::DefaultEnhancement, ModelNetworkKind::FastEnhancer, LoadedModel::FastEnhancer,
     RunnerKind::Enhancement, InputLayout::LookBack},
    {ModelMetadataKind::Enhancement, ModelNetworkKind::Passthrough, LoadedModel::Passthrough, RunnerKind::Enhancement,
     InputLayout::None},
    {ModelMetadataKind::DefaultEnhancement, ModelNetworkKind::Passthrough, LoadedModel::Passthrough,
     RunnerKind::Enhancement, InputLayout::None},
    {ModelMetadataKind::TseEnhancement, ModelNetworkKind::Dfn, LoadedModel::Dfn, RunnerKind::TseEnhancement,
     InputLayout::LookBack},
    {ModelMetadataKind::Vad, ModelNetworkKind::DfnVad, LoadedModel::DfnVad, RunnerKind::Vad, InputLayout::LookBack},
    {ModelMetadataKind::Analysis, ModelNetworkKind::SorvantCrnn, LoadedModel::SorvantCrnn, RunnerKind::Analyzer,
     InputLayout::AnalysisWindow},
    {ModelMetadataKind::Analysis, ModelNetworkKind::LumeqUnet, LoadedModel::LumeqUnet, RunnerKind::Analyzer,
     InputLayout::AnalysisWindow},
    {ModelMetadataKind::Enrollment, ModelNetworkKind::TitaNet, LoadedModel::TitaNet, RunnerKind::Enrollment,
     InputLayout::EnrollmentFrames},
}};

// The recipe of a pair, or null when the pair is not supported.
const RunnerRecipe* find_runner_recipe(ModelMetadataKind metadata, ModelNetworkKind network) noexcept;

// N for a layout: `frames` is T, window_frames or input_frames. Nullopt when the
// product does not fit.
std::optional<std::size_t> input_buffer_length(InputLayout layout, std::size_t bins, std::size_t frames) noexcept;

// A runner ready to run, with the kind that tells its holder which process form to call.
struct CreatedRunner {
  RunnerKind kind;
  std::unique_ptr<ModelRunner> runner;
};

// Why create_runner made no runner.
struct RunnerCreationFailure {
  enum class Reason : std::uint8_t {
    // The (metadata, network) pair has no runner; nothing was built or allocated.
    // The library interface reports 105.
    NotSupported,
    // The model file's sizes ask for working memory that cannot be made (a size
    // that overflows, or an allocation that fails). The library interface
    // reports 100.
    StorageUnavailable,
    // The network cannot be built from the model: a record its settings need is
    // missing, its settings and parameter shapes do not fit each other or the
    // model's transform, or its look-back window spans more than one minute
    // (checked before anything is allocated). The library interface reports 100.
    NetworkInvalid,
  };
  Reason reason = Reason::NotSupported;
  std::optional<StorageFailure> storage;  // StorageUnavailable only
  std::string network_error;              // NetworkInvalid only: the construction's fatal message
};

// "model type not supported", the storage failure's message, or the network's.
std::string runner_creation_failure_message(const RunnerCreationFailure& failure);

// Builds the runner of a decoded model: looks its pair up (an unknown pair fails
// as NotSupported before anything is allocated), builds the network from the
// parameter tree, creates the ModelStorage from the model's arena sizes and the
// runner's input length, and assembles the runner. The runner borrows `model`,
// which must outlive it.
//
// A network's construction failures (fatal errors) become NetworkInvalid. A built
// network then runs one step on the silent window and is reset (an enrollment
// network computes one embedding of its longest enrollment, and a model whose
// enrollment holds no frame is refused): stages whose
// shapes do not fit, and arenas too small for a step or left holding memory after
// it, refuse the model here rather than at its first hop (NetworkInvalid too).
// The step leaves the runner as new, apart from the kept states it created.
Expected<CreatedRunner, RunnerCreationFailure> create_runner(const DecodedModel& model);

}  // namespace nuv
