#pragma once

#include <cstddef>

#include "tensor_engine/kernels/layer_kernel.h"

// A convolution that yields one output row, computed straight from its input: every output
// channel is a weighted sum of a few input rows read at the taps, with the weights read in
// place (one contiguous row per output channel) and no column matrix. This is the
// streaming case of the spectrogram networks, whose kernel covers the frames it is given
// and yields one frame, and the 1×1 convolution read as a single long row.
namespace nuv::kernels {

// y[oc · outputs + x] = Σ over c < in_channels, ky < rows, kx < taps (in that nesting, summed
// in any order the kernel likes) of
//   weight[oc · weight_row + (c · rows + ky) · taps + kx] · in(c, ky, x · stride + kx − padding)
// plus bias[oc] (added last) for oc < biased_rows, where in(c, ky, i) is
// input[c · channel_step + ky · row_step + i] for 0 ≤ i < width and 0 elsewhere (no
// element outside [0, width) of a row is read). stride is 1 or 2. With scale_shift, that sum y becomes
// y · scale_shift[2·oc] + scale_shift[2·oc + 1] (a product, then a separate sum: a batch
// normalisation); with relu, then y where y > 0 and +0 elsewhere. The output
// [out_channels, outputs] is written whole, once, and must not overlap the input or the weight. Callers pass checked
// pointers and sizes; nothing here allocates, locks or checks bounds.
struct FrameConvolution {
  const float* input = nullptr;
  std::size_t in_channels = 0;
  std::size_t channel_step = 0;  // elements between input channels
  std::size_t rows = 1;          // kernel rows: the input rows each output reads
  std::size_t row_step = 0;      // elements between the input rows of consecutive kernel rows
  std::size_t width = 0;         // elements of each input row
  std::size_t taps = 1;          // kernel columns
  std::size_t padding = 0;       // zero columns before each input row
  std::size_t stride = 1;        // 1 or 2
  std::size_t outputs = 0;       // output positions x
  const float* weight = nullptr;
  std::size_t weight_row = 0;  // elements between the weight rows of consecutive output channels
  std::size_t out_channels = 0;
  const float* bias = nullptr;         // nullptr: none
  std::size_t biased_rows = 0;         // output channels that get a bias (at most out_channels)
  const float* scale_shift = nullptr;  // nullptr: none; else a (scale, shift) pair per output channel
  bool relu = false;
  float* output = nullptr;
};

void convolve_frame(LayerKernel kernel, const FrameConvolution& convolution);

// Whether `kernel` keeps every vector lane busy on rows of at most eight outputs (it pairs
// kernel columns there), so that it beats a general matrix product on them too.
bool convolve_frame_pairs_narrow_rows(LayerKernel kernel);

}  // namespace nuv::kernels
