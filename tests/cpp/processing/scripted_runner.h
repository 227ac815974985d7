#pragma once

// A stand-in runner for the processing tests: it follows a script instead of running a
// network, so the core and pipeline can be checked hop by hop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model_container/decoded_model.h"
#include "networks/runners/model_runner.h"
#include "networks/runners/runner_factory.h"
#include "processing/core/processor_core.h"
#include "processing/interface/analyzer_handle.h"
#include "processing/interface/analyzer_pair_create.h"
#include "processing/interface/collector_handle.h"
#include "processing/interface/core_create.h"
#include "processing/interface/vad_handle.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::testing {

class ScriptedRunner final : public ModelRunner {
 public:
  ScriptedRunner(const DecodedModel& model, RunnerKind kind) : ModelRunner(model), kind_(kind) {}

  RunnerKind kind() const noexcept override { return kind_; }

  // Multiplies every bin by `gain` and returns `voice_activity`.
  std::optional<float> process_enhancement(std::span<float> spectrum) override {
    step();
    for (float& v : spectrum) v *= gain;
    return voice_activity;
  }

  // As scripted at the time of asking.
  bool gives_voice_activity() const noexcept override { return voice_activity.has_value(); }

  // The script's probabilities in turn, repeating.
  float process_vad(std::span<const float> spectrum) override {
    step();
    last_spectrum_floats = spectrum.size();
    return probabilities.empty() ? 0.0f : probabilities[(steps - 1) % probabilities.size()];
  }

  // Hands the window to `inspect` when set, else keeps a copy in `windows`; returns `scores`.
  AnalysisScores process_analysis(std::span<const float> window) override {
    step();
    if (inspect) {
      inspect(window);
    } else {
      windows.emplace_back(window.begin(), window.end());
    }
    return scores;
  }

  void reset() override { ++resets; }

  float gain = 1.0f;
  std::optional<float> voice_activity;
  std::vector<float> probabilities;
  std::size_t fail_at_step = SIZE_MAX;  // this step (1-based) fails as a broken network would
  std::size_t steps = 0;
  std::size_t resets = 0;
  std::size_t last_spectrum_floats = 0;
  AnalysisScores scores{};
  std::function<void(std::span<const float>)> inspect;
  std::vector<std::vector<float>> windows;

 private:
  void step() {
    ++steps;
    if (steps == fail_at_step) fatal("stack arena exhausted");
  }

  RunnerKind kind_;
};

// A decoded model without a file: its metadata only.
inline std::unique_ptr<DecodedModel> decoded_model(ModelMetadata metadata, std::string id = "scripted") {
  auto model = std::make_unique<DecodedModel>();
  model->id = std::move(id);
  model->metadata = std::move(metadata);
  return model;
}

inline ModelMetadata vad_metadata(std::uint32_t rate = 48000, std::size_t fft = 960, std::size_t hop = 480,
                                  float sensitivity = 0.5f, Duration min_speech = {0, 0},
                                  Duration hold = {0, 500'000'000}) {
  ModelMetadata::Vad vad;
  vad.stft = StftConfig{rate, fft, fft, WindowType::Hann, false, hop};
  vad.vad_config = metadata::VadConfig{sensitivity, min_speech, hold};
  return ModelMetadata{vad};
}

inline ModelMetadata enhancement_metadata(std::uint32_t rate, std::size_t fft, std::size_t window, std::size_t hop,
                                          std::size_t lookahead) {
  ModelMetadata::Enhancement md;
  md.stft = StftConfig{rate, fft, window, WindowType::Hann, false, hop};
  md.lookahead_frames = lookahead;
  return ModelMetadata{md};
}

// ModelMetadata::Analysis with a periodic Hann transform.
inline ModelMetadata analysis_metadata(std::uint32_t rate, std::size_t fft, std::size_t hop, std::size_t max_frames,
                                       std::size_t min_frames, std::array<float, 3> weights = {1.0f, 1.0f, 1.0f}) {
  ModelMetadata::Analysis md;
  md.stft = StftConfig{rate, fft, fft, WindowType::Hann, false, hop};
  md.window_frames = max_frames;
  md.min_frames = min_frames;
  md.risk_weights = weights;
  return ModelMetadata{md};
}

// The two halves of a pair around a scripted analysis runner of `model`, which must outlive
// them; `runner` is left pointing at it. Release them with nuv_collector_destroy and
// nuv_analyzer_destroy.
struct ScriptedPair {
  NuvCollector* collector;
  NuvAnalyzer* analyzer;
};
inline ScriptedPair scripted_analyzer_pair(const DecodedModel& model, ScriptedRunner*& runner) {
  auto owned = std::make_unique<ScriptedRunner>(model, RunnerKind::Analyzer);
  runner = owned.get();
  auto cores = processing::analyzer_pair_from_runner(CreatedRunner{RunnerKind::Analyzer, std::move(owned)}, nullptr);
  if (!cores) fatal("scripted pair refused");
  return {new NuvCollector(std::move(cores->collector)),
          new NuvAnalyzer(std::move(cores->analyzer), SharedMappedModel())};
}

// A core around a scripted runner of `model`; `runner` is left pointing at it.
inline std::unique_ptr<processing::ProcessorCore> scripted_core(const DecodedModel& model, RunnerKind kind,
                                                                ScriptedRunner*& runner) {
  auto owned = std::make_unique<ScriptedRunner>(model, kind);
  runner = owned.get();
  auto core = processing::core_from_runner(CreatedRunner{kind, std::move(owned)}, nullptr);
  if (!core) fatal("scripted core refused");
  return std::move(*core);
}

// A detector handle around a scripted voice-activity runner of `model`, which must outlive
// it; release it with nuv_vad_destroy.
inline NuvVad* scripted_vad(const DecodedModel& model, ScriptedRunner*& runner) {
  return new NuvVad(scripted_core(model, RunnerKind::Vad, runner), SharedMappedModel());
}

}  // namespace nuv::testing
