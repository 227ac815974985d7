#pragma once

#include <cstddef>
#include <string_view>

#include "model_container/metadata/stft_config.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// A range of frames [start, end) of the look-back window.
struct FrameRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The settings that place the DeepFilterNet family's work in the runner's look-back
// window and scale its spectrum. A model whose settings disagree with each other or
// with its transform is refused when its network is built (fatal), so that no hop
// fails half-way or yields NaN.
struct DfnGeometry {
  std::size_t bins = 0;           // F of the model's transform
  std::size_t erb_bands = 0;      // E
  std::size_t filter_bins = 0;    // K
  std::size_t window_frames = 0;  // L
  FrameRange feature_window;      // [la + L − A − kti, la + L − A): the encoder's frames
  std::size_t output_frame = 0;   // L − A − 1: the enhanced frame
  float spectrum_scale = 0.0f;    // (2 · hop) / (fft · fft), each converted to f32 first
};

// What the geometry is derived from: the network's own settings.
struct DfnGeometrySettings {
  std::size_t fft_size = 0;
  std::size_t hop_size = 0;
  std::size_t erb_bands = 0;
  std::size_t filter_bins = 0;
  std::size_t window_frames = 0;
  std::size_t window_lookahead = 0;
  std::size_t input_lookahead = 0;
  std::size_t input_time_kernel = 0;  // kti
};

// Derives the geometry and checks it against the model's transform. Fatal, with a
// message naming the setting (`network` names the architecture):
//  - fft_size or hop_size 0, or either different from the transform's;
//  - E not a positive multiple of 4 (the ERB decoder doubles E/4 twice), E or K
//    outside 1..F;
//  - L = 0, A ≥ L, la > A, kti = 0 or kti > la + L − A (the feature window or the
//    enhanced frame outside the window).
DfnGeometry dfn_geometry(std::string_view network, const DfnGeometrySettings& settings, const StftConfig& transform);

// Fatal unless `tensor` is a rank-2 [rows, cols] tensor (a filterbank of the model).
void check_filterbank(std::string_view name, const Tensor& tensor, std::size_t rows, std::size_t cols);

}  // namespace nuv
