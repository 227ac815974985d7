#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "tensor_engine/kernels/frame_convolution.h"

// The direct single-row convolution (see kernels::convolve_frame) over the vector
// operations of one instruction set, included by each instruction-set file after its
// target pragma. Isa provides V, Mask, kWidth, kVectors (the most vectors of positions a
// block holds) and rows_for(NV) (the output channels of a block of NV vectors: as many as
// the registers hold), splat, load, store, store_part (the first
// `count` lanes), madd(a, b, acc) = acc + a·b, add, mul, relu (a where a > 0, else +0),
// lanes(lo, hi) (the lanes l with
// lo ≤ l < hi, bounds clamped to [0, kWidth]), load_masked(row, offset, mask) (lane l is
// row[offset + l] where the mask holds it and 0 elsewhere; reads only those elements) and
// even(a, b) (lanes 0, 2, 4, … of a followed by b), and kPairs: whether it has the paired
// block of narrow rows below, with pair<S>(a, b), splat_pair(w) and sum_pairs(a). Each Isa
// type lives in one file only.
//
// Outputs are vectorised over the positions x; each block of rows_for(NV) output channels
// × NV vectors of positions sums in registers over the kernel columns (outer), the
// input channels and the kernel rows, every weight broadcast once per block. The input
// masks depend only on the kernel column and the vector, so they stay put while the
// channels run.

namespace frame_convolution_detail {

using nuv::kernels::FrameConvolution;

// The lanes of a vector of outputs starting at x0 whose tap input, at stride S, starts at
// offset (x0·S + kx − padding), lies inside the row: element offset + l·S for stride 1,
// and the two halves offset + l and offset + kWidth + l for stride 2.
template <typename Isa, std::size_t S>
struct TapMasks {
  typename Isa::Mask half[S];
};

template <typename Isa, std::size_t S>
inline TapMasks<Isa, S> tap_masks(std::ptrdiff_t offset, std::ptrdiff_t width) {
  constexpr auto W = static_cast<std::ptrdiff_t>(Isa::kWidth);
  TapMasks<Isa, S> m;
  for (std::size_t h = 0; h < S; ++h) {
    const std::ptrdiff_t first = offset + static_cast<std::ptrdiff_t>(h) * W;
    m.half[h] = Isa::lanes(-first, width - first);
  }
  return m;
}

template <typename Isa, std::size_t S>
inline typename Isa::V load_tap(const float* row, std::ptrdiff_t offset, const TapMasks<Isa, S>& m) {
  if constexpr (S == 1) {
    return Isa::load_masked(row, offset, m.half[0]);
  } else {
    constexpr auto W = static_cast<std::ptrdiff_t>(Isa::kWidth);
    return Isa::even(Isa::load_masked(row, offset, m.half[0]), Isa::load_masked(row, offset + W, m.half[1]));
  }
}

// The sums y of output channel oc at the positions x, x + 1, … (lane l is x + l; lanes
// at or beyond `outputs` are not stored), finished: the bias, the scale and shift, ReLU.
template <typename Isa>
inline void store_outputs(const FrameConvolution& p, std::size_t oc, std::size_t x, typename Isa::V y) {
  if (p.bias != nullptr && oc < p.biased_rows) y = Isa::add(y, Isa::splat(p.bias[oc]));
  if (p.scale_shift != nullptr) {
    y = Isa::add(Isa::mul(y, Isa::splat(p.scale_shift[2 * oc])), Isa::splat(p.scale_shift[2 * oc + 1]));
  }
  if (p.relu) y = Isa::relu(y);
  float* out = p.output + oc * p.outputs + x;
  if (x + Isa::kWidth <= p.outputs) {
    Isa::store(out, y);
  } else {
    Isa::store_part(out, y, p.outputs - x);
  }
}

// Output channels [oc0, oc0 + R) at the R·NV·kWidth positions from x0 (the last vector
// may reach beyond `outputs`; those lanes are computed from zeros and not stored).
template <typename Isa, std::size_t R, std::size_t NV, std::size_t S>
void frame_block(const FrameConvolution& p, std::size_t oc0, std::size_t x0) {
  using V = typename Isa::V;
  constexpr std::size_t W = Isa::kWidth;
  V acc[R][NV];
#pragma GCC unroll 16
  for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < NV; ++v) acc[r][v] = Isa::splat(0.0f);
  }
  const auto width = static_cast<std::ptrdiff_t>(p.width);
  const std::size_t rows = p.rows;
  const std::size_t taps = p.taps;
  const float* weight = p.weight + oc0 * p.weight_row;
  for (std::size_t kx = 0; kx < taps; ++kx) {
    TapMasks<Isa, S> masks[NV];
    std::ptrdiff_t offsets[NV];
#pragma GCC unroll 8
    for (std::size_t v = 0; v < NV; ++v) {
      offsets[v] = static_cast<std::ptrdiff_t>((x0 + v * W) * S + kx) - static_cast<std::ptrdiff_t>(p.padding);
      masks[v] = tap_masks<Isa, S>(offsets[v], width);
    }
    // Kernel row ky of channel c: weight column (c·rows + ky)·taps + kx, input row
    // c·channel_step + ky·row_step; one kernel row (the common case) walks both by a step.
    const auto step = [&](const float* row, const float* w) {
      V t[NV];
#pragma GCC unroll 8
      for (std::size_t v = 0; v < NV; ++v) t[v] = load_tap<Isa, S>(row, offsets[v], masks[v]);
#pragma GCC unroll 16
      for (std::size_t r = 0; r < R; ++r) {
        const V wr = Isa::splat(w[r * p.weight_row]);
#pragma GCC unroll 8
        for (std::size_t v = 0; v < NV; ++v) acc[r][v] = Isa::madd(wr, t[v], acc[r][v]);
      }
    };
    const float* w = weight + kx;
    if (rows == 1) {
      const float* row = p.input;
      for (std::size_t c = 0; c < p.in_channels; ++c, row += p.channel_step, w += taps) step(row, w);
    } else {
      for (std::size_t c = 0; c < p.in_channels; ++c) {
        const float* row = p.input + c * p.channel_step;
        for (std::size_t ky = 0; ky < rows; ++ky, row += p.row_step, w += taps) step(row, w);
      }
    }
  }
#pragma GCC unroll 16
  for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < NV; ++v) store_outputs<Isa>(p, oc0 + r, x0 + v * W, acc[r][v]);
  }
}

// The last block of fewer than R output channels, with its count chosen at run time.
template <typename Isa, std::size_t NV, std::size_t S, std::size_t... R>
void frame_last_rows(std::size_t rows, const FrameConvolution& p, std::size_t oc0, std::size_t x0,
                     std::index_sequence<R...>) {
  ((rows == R + 1 ? frame_block<Isa, R + 1, NV, S>(p, oc0, x0) : void()), ...);
}

// Every output channel at the NV vectors of positions from x0, in blocks of as many
// channels as the registers hold next to NV vectors.
template <typename Isa, std::size_t NV, std::size_t S>
void frame_vectors(const FrameConvolution& p, std::size_t x0) {
  constexpr std::size_t R = Isa::rows_for(NV);
  std::size_t oc = 0;
  for (; oc + R <= p.out_channels; oc += R) frame_block<Isa, R, NV, S>(p, oc, x0);
  if (oc < p.out_channels)
    frame_last_rows<Isa, NV, S>(p.out_channels - oc, p, oc, x0, std::make_index_sequence<R - 1>{});
}

// frame_vectors with NV chosen at run time (1 ≤ vectors ≤ Isa::kVectors).
template <typename Isa, std::size_t S, std::size_t... NV>
void frame_chunk(std::size_t vectors, const FrameConvolution& p, std::size_t x0, std::index_sequence<NV...>) {
  ((vectors == NV + 1 ? frame_vectors<Isa, NV + 1, S>(p, x0) : void()), ...);
}

template <typename Isa, std::size_t S>
void frame_strided(const FrameConvolution& p) {
  constexpr std::size_t W = Isa::kWidth;
  const std::size_t total = (p.outputs + W - 1) / W;
  // At stride 2 each tap vector takes two loads and a shuffle: fewer vectors per block
  // keep them in registers.
  constexpr std::size_t kMost = S == 1 ? Isa::kVectors : std::min<std::size_t>(Isa::kVectors, 2);
  for (std::size_t first = 0; first < total; first += kMost) {
    const std::size_t vectors = std::min(kMost, total - first);
    frame_chunk<Isa, S>(vectors, p, first * W, std::make_index_sequence<kMost>{});
  }
}

// Rows of at most half a vector of outputs (Isa::kPairs): a vector holds two kernel
// columns side by side, lane 2l the first and lane 2l + 1 the second column's tap of
// output l, and one broadcast weight pair multiplies both, so no lane idles. The two
// halves are summed at the end. The kernel columns (c·rows + ky)·taps + kx are taken in
// order, two at a time; their input masks depend on kx only and are set up first.
constexpr std::size_t kMostPairedTaps = 16;

template <typename Isa, std::size_t S>
struct PairedTaps {
  typename Isa::Mask masks[kMostPairedTaps];
  std::ptrdiff_t offsets[kMostPairedTaps];
};

// The input of kernel column (c, ky, kx): its row and kernel column, stepped in order.
struct ColumnWalk {
  const float* input;
  std::size_t taps, rows, row_step, channel_step;
  const float* row = input;
  std::size_t kx = 0, ky = 0, c = 0;
  [[gnu::always_inline]] void next() {
    if (++kx < taps) return;
    kx = 0;
    if (++ky < rows) {
      row += row_step;
      return;
    }
    ky = 0;
    row = input + ++c * channel_step;
  }
};

template <typename Isa, std::size_t R, std::size_t S>
void frame_pairs_block(const FrameConvolution& p, const PairedTaps<Isa, S>& taps, std::size_t oc0) {
  using V = typename Isa::V;
  V acc[R];
#pragma GCC unroll 16
  for (std::size_t r = 0; r < R; ++r) acc[r] = Isa::splat(0.0f);
  const std::size_t columns = p.in_channels * p.rows * p.taps;
  const std::size_t weight_row = p.weight_row;
  const float* weight = p.weight + oc0 * weight_row;
  ColumnWalk walk{p.input, p.taps, p.rows, p.row_step, p.channel_step};
  const auto tap = [&]() __attribute__((always_inline)) {
    const V t = Isa::load_masked(walk.row, taps.offsets[walk.kx], taps.masks[walk.kx]);
    walk.next();
    return t;
  };
  std::size_t j = 0;
  for (; j + 1 < columns; j += 2) {
    const V first = tap();
    const V t = Isa::template pair<S>(first, tap());
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) acc[r] = Isa::madd(Isa::splat_pair(weight + r * weight_row + j), t, acc[r]);
  }
  if (j < columns) {
    const V t = Isa::template pair<S>(tap(), Isa::splat(0.0f));
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) acc[r] = Isa::madd(Isa::splat(weight[r * weight_row + j]), t, acc[r]);
  }
#pragma GCC unroll 16
  for (std::size_t r = 0; r < R; ++r) store_outputs<Isa>(p, oc0 + r, 0, Isa::sum_pairs(acc[r]));
}

template <typename Isa, std::size_t S, std::size_t... R>
void frame_pairs_last_rows(std::size_t rows, const FrameConvolution& p, const PairedTaps<Isa, S>& taps, std::size_t oc0,
                           std::index_sequence<R...>) {
  ((rows == R + 1 ? frame_pairs_block<Isa, R + 1, S>(p, taps, oc0) : void()), ...);
}

template <typename Isa, std::size_t S>
void frame_pairs(const FrameConvolution& p) {
  constexpr std::size_t R = Isa::rows_for(1);
  constexpr std::size_t kHalf = Isa::kWidth / 2;
  // Output l reads element offset + l·S: lanes [0, (kHalf − 1)·S] of a load.
  constexpr auto kReach = static_cast<std::ptrdiff_t>((kHalf - 1) * S + 1);
  PairedTaps<Isa, S> taps;
  for (std::size_t kx = 0; kx < p.taps; ++kx) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(kx) - static_cast<std::ptrdiff_t>(p.padding);
    taps.offsets[kx] = offset;
    taps.masks[kx] = Isa::lanes(-offset, std::min(static_cast<std::ptrdiff_t>(p.width) - offset, kReach));
  }
  std::size_t oc = 0;
  for (; oc + R <= p.out_channels; oc += R) frame_pairs_block<Isa, R, S>(p, taps, oc);
  if (oc < p.out_channels)
    frame_pairs_last_rows<Isa, S>(p.out_channels - oc, p, taps, oc, std::make_index_sequence<R - 1>{});
}

}  // namespace frame_convolution_detail

template <typename Isa>
void convolve_frame_lanes(const nuv::kernels::FrameConvolution& p) {
  if (p.outputs == 0 || p.out_channels == 0) return;
  if constexpr (Isa::kPairs) {
    if (p.outputs <= Isa::kWidth / 2 && p.taps <= frame_convolution_detail::kMostPairedTaps) {
      if (p.stride == 2) {
        frame_convolution_detail::frame_pairs<Isa, 2>(p);
      } else {
        frame_convolution_detail::frame_pairs<Isa, 1>(p);
      }
      return;
    }
  }
  if (p.stride == 2) {
    frame_convolution_detail::frame_strided<Isa, 2>(p);
  } else {
    frame_convolution_detail::frame_strided<Isa, 1>(p);
  }
}
