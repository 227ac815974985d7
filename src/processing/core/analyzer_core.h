#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "networks/runners/model_runner.h"
#include "nuv.h"
#include "processing/core/collector_control.h"
#include "processing/core/telemetry_part.h"
#include "processing/interface/processing_error.h"
#include "processing/stft/fft/complex.h"
#include "processing/window_exchange/window_exchange.h"

namespace nuv::processing {

// The analysing half of an analyzer pair, on any thread other than its collector's (one
// at a time). It takes the newest spectrogram window the collector published (or silence
// while a reset request is pending), runs the analysis runner over it and turns the ten
// scores into the seven of NuvAnalysisResult. Allocates nothing itself; the runner's step
// takes as long as the model needs.
struct AnalyzerCore {
  TelemetryPart telemetry;                                          // always absent: an analyzer exports no metrics
  std::optional<WindowExchangeReader<fft::Complex>> window_reader;  // present until released
  std::size_t fft_size = 0;
  std::size_t window_size = 0;
  std::size_t hop_size = 0;
  std::uint32_t sample_rate = 0;
  std::unique_ptr<ModelRunner> runner;  // RunnerKind::Analyzer; borrows the model its owner keeps loaded
  std::shared_ptr<CollectorControl> control;
  std::vector<fft::Complex> zero_window;  // window_length zeros
  std::size_t window_length = 0;          // model bins x max_frames, the only length accepted
  std::uint64_t processed_samples = 0;    // model-rate samples analysed, saturating
  std::size_t min_frames = 0;
  std::size_t max_frames = 0;
  std::array<float, 3> risk_weights{};  // w0, w1, w2 in file order
};

// The seven scores of the runner's ten r0..r9 with risk weights w0..w2: risk_score =
// (r2 w0 + r0 w1) + r1 w2 in single precision, speaker_reverb r3, speaker_loudness r4,
// interfering_speech the larger of r6 and r7 (a NaN of one of them ignored), noise r5,
// codec_degradation r8, packet_loss r9.
NuvAnalysisResult analysis_result_from_scores(const AnalysisScores& r, const std::array<float, 3>& w) noexcept;

// One analysis: the window (zeros while a reset is pending, else the newest published
// one), its checks, the runner, the result. Internal when nothing was ever published, the
// window's length is not window_length, the model's rate or hop is 0, or its frame count
// lies outside min_frames..max_frames; runner failures propagate as exceptions. `out` is
// written only on success.
[[nodiscard]] std::optional<ProcessingError> analyzer_analyze(AnalyzerCore& core, NuvAnalysisResult& out);

// Releases the runner, the telemetry part, the control share, the window reader's share
// and the zero window. Repeating it does nothing more.
void release_analyzer(AnalyzerCore& core) noexcept;

}  // namespace nuv::processing
