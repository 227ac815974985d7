#include "networks/runners/runner_factory.h"

#include <cstdint>
#include <utility>

#include "model_container/metadata/model_bounds.h"
#include "networks/runners/analyzer_runner.h"
#include "networks/runners/enhancement_runner.h"
#include "networks/runners/enrollment_runner.h"
#include "networks/runners/look_back_window.h"
#include "networks/runners/tse_enhancement_runner.h"
#include "networks/runners/vad_runner.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

namespace {

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "arena sizes are 64-bit byte counts");

// The network a recipe builds, and the frame count its runner sizes its input by
// (T for a look-back window; 0 where the metadata gives the count).
struct BuiltNetwork {
  NetworkSlot network;
  std::size_t frames = 0;
};

// The look-back frames T a network's settings declare, held to the bound on every
// frame count a model file declares (model_bounds.h) before the network or its
// window (2·F·T floats) is made.
std::size_t look_back_frames(std::size_t window_frames, const StftConfig& transform) {
  if (!frames_within_bounds(transform, window_frames)) {
    fatal("look-back window above one minute of frames in network settings");
  }
  return window_frames;
}

BuiltNetwork build_network(const RunnerRecipe& recipe, const DecodedModel& model) {
  const StftConfig transform = stft_config(model.metadata);
  switch (recipe.loaded) {
    case LoadedModel::Passthrough:
      return {NoNetwork{}, 0};
    case LoadedModel::Dfn: {
      const DfnTree& tree = *model.network.tree_if<DfnTree>();
      const std::size_t frames = look_back_frames(tree.config.window_frames, transform);
      return {std::make_unique<DeepFilterNet>(tree.config, tree.params, transform), frames};
    }
    case LoadedModel::DfnVad: {
      const DfnVadTree& tree = *model.network.tree_if<DfnVadTree>();
      const std::size_t frames = look_back_frames(tree.config.window_frames, transform);
      return {std::make_unique<DfnVad>(tree.config, tree.params, transform), frames};
    }
    case LoadedModel::SorvantCrnn: {
      const SorvantCrnnTree& tree = *model.network.tree_if<SorvantCrnnTree>();
      return {std::make_unique<SorvantCrnn>(tree.config, tree.params), 0};
    }
    case LoadedModel::LumeqUnet: {
      const LumeqUnetTree& tree = *model.network.tree_if<LumeqUnetTree>();
      return {std::make_unique<LumeqUnet>(tree.config, tree.params), 0};
    }
    case LoadedModel::FastEnhancer: {
      const FastEnhancerTree& tree = *model.network.tree_if<FastEnhancerTree>();
      const std::size_t frames = look_back_frames(tree.config.window_frames, transform);
      return {std::make_unique<FastEnhancer>(tree.config, tree.params, transform), frames};
    }
    case LoadedModel::TitaNet:
      return {std::make_unique<TitaNet>(*model.network.tree_if<TitaNetTree>()), 0};
    default:
      // The container decoder produces no other network tree yet.
      fatal("internal error: entered unreachable code: network built without its architecture");
  }
}

std::unique_ptr<ModelRunner> assemble_runner(const RunnerRecipe& recipe, const DecodedModel& model,
                                             ModelStorage storage, std::size_t bins, std::size_t frames) {
  switch (recipe.runner) {
    case RunnerKind::Enhancement:
      return std::make_unique<EnhancementRunner>(model, std::move(storage), bins, frames);
    case RunnerKind::TseEnhancement:
      return std::make_unique<TseEnhancementRunner>(model, std::move(storage), bins, frames);
    case RunnerKind::Vad:
      return std::make_unique<VadRunner>(model, std::move(storage), bins, frames);
    case RunnerKind::Enrollment: {
      const auto& enrollment = *model.metadata.get_if<ModelMetadata::Enrollment>();
      return std::make_unique<EnrollmentRunner>(
          model, std::move(storage), bins, enrollment.input_frames,
          std::array<std::size_t, 2>{enrollment.further_sizes[0], enrollment.further_sizes[1]});
    }
    case RunnerKind::Analyzer: {
      const auto& analysis = *model.metadata.get_if<ModelMetadata::Analysis>();
      return std::make_unique<AnalyzerRunner>(model, std::move(storage), bins, analysis.min_frames,
                                              analysis.window_frames);
    }
    default:
      fatal("internal error: entered unreachable code: runner assembled without its network");
  }
}

// One step on the fresh storage's silent input, then the network's reset (see
// create_runner): a look-back window of `frames` frames, for an analyzer a whole
// analysis window of `frames` frames (the most it is ever given), for an enrollment
// network its longest input. Fatal when a stage fails or the step leaves arena memory
// behind.
void check_network_step(ModelStorage& storage, std::size_t bins, std::size_t frames) {
  Arenas& arenas = storage.arenas();
  if (auto* dfn = storage.network_if<DeepFilterNet>()) {
    const Tensor window = look_back_input(storage.input(), bins, frames);
    OptionalTensor speaker;
    if (const auto width = dfn->speaker_embedding_size()) speaker = Tensor::zeros({1, *width});
    DfnOutput out = dfn->forward(arenas, window, std::move(speaker));
    drop(out.vad);
    out.spectrum.release();
    dfn->reset();
  } else if (auto* fast = storage.network_if<FastEnhancer>()) {
    Tensor out = fast->forward(arenas, look_back_input(storage.input(), bins, frames));
    out.release();
    fast->reset();
  } else if (auto* vad = storage.network_if<DfnVad>()) {
    const Tensor window = look_back_input(storage.input(), bins, frames);
    static_cast<void>(vad->forward(arenas, window));
    vad->reset();
  } else if (const auto* titanet = storage.network_if<TitaNet>()) {
    // The longest enrollment the runner takes, so the arenas are known to hold any.
    if (frames == 0) fatal("the enrollment input holds no frame");
    Tensor embedding = titanet->forward(arenas, storage.input(), bins, frames);
    embedding.release();
  } else if (storage.kind() == LoadedModel::SorvantCrnn || storage.kind() == LoadedModel::LumeqUnet) {
    static_cast<void>(run_analysis_network(storage, bins, frames));
    if (auto* sorvant = storage.network_if<SorvantCrnn>()) sorvant->reset();
  } else {
    return;
  }
  if (arenas.stack().used() != 0 || arenas.heap().used() != 0) {
    fatal("the network's step left memory in its arenas");
  }
}

// The frame count N is sized by: the network's T or the metadata's own count.
std::size_t input_frames(const RunnerRecipe& recipe, const ModelMetadata& metadata, std::size_t network_frames) {
  switch (recipe.input) {
    case InputLayout::AnalysisWindow:
      return metadata.get_if<ModelMetadata::Analysis>()->window_frames;
    case InputLayout::EnrollmentFrames:
      return metadata.get_if<ModelMetadata::Enrollment>()->input_frames;
    case InputLayout::None:
    case InputLayout::LookBack:
      break;
  }
  return network_frames;
}

}  // namespace

const RunnerRecipe* find_runner_recipe(ModelMetadataKind metadata, ModelNetworkKind network) noexcept {
  for (const auto& recipe : kRunnerRecipes) {
    if (recipe.metadata == metadata && recipe.network == network) return &recipe;
  }
  return nullptr;
}

std::optional<std::size_t> input_buffer_length(InputLayout layout, std::size_t bins, std::size_t frames) noexcept {
  switch (layout) {
    case InputLayout::None:
      return 0;
    case InputLayout::AnalysisWindow:
      return mul_sizes(bins, frames);
    case InputLayout::LookBack:
    case InputLayout::EnrollmentFrames:
      break;
  }
  const auto per_channel = mul_sizes(bins, frames);
  return per_channel ? mul_sizes(*per_channel, 2) : std::nullopt;
}

std::string runner_creation_failure_message(const RunnerCreationFailure& failure) {
  if (failure.reason == RunnerCreationFailure::Reason::StorageUnavailable && failure.storage) {
    return storage_failure_message(*failure.storage);
  }
  if (failure.reason == RunnerCreationFailure::Reason::NetworkInvalid) return failure.network_error;
  return "model type not supported";
}

Expected<CreatedRunner, RunnerCreationFailure> create_runner(const DecodedModel& model) {
  const RunnerRecipe* recipe = find_runner_recipe(model.metadata.kind(), model.network.kind());
  if (recipe == nullptr) return unexpected(RunnerCreationFailure{RunnerCreationFailure::Reason::NotSupported, {}});

  const std::size_t bins = stft_config(model.metadata).bin_count();
  const auto network_invalid = [](const FatalError& error) {
    return unexpected(RunnerCreationFailure{RunnerCreationFailure::Reason::NetworkInvalid, {}, error.message()});
  };
  BuiltNetwork built;
  try {
    built = build_network(*recipe, model);
  } catch (const FatalError& error) {
    return network_invalid(error);
  }
  // A length that does not fit is passed on as the largest count, so that the
  // input buffer reports it (TooManyElements) after the arena block is checked.
  const std::size_t frames = input_frames(*recipe, model.metadata, built.frames);
  const std::size_t length = input_buffer_length(recipe->input, bins, frames).value_or(SIZE_MAX);
  const ArenaSizes sizes{model.state_arena_size, model.stack_arena_size, model.heap_arena_size};
  auto storage = ModelStorage::create(sizes, length, std::move(built.network));
  if (!storage) {
    return unexpected(RunnerCreationFailure{RunnerCreationFailure::Reason::StorageUnavailable, storage.error()});
  }
  try {
    check_network_step(*storage, bins, frames);
  } catch (const FatalError& error) {
    return network_invalid(error);
  }
  return CreatedRunner{recipe->runner, assemble_runner(*recipe, model, std::move(*storage), bins, built.frames)};
}

}  // namespace nuv
