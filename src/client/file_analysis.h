#pragma once

// How FileAnalyzer walks a whole recording: the starts of its independent windows and the
// blocks each window is fed in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/error.h"

namespace nuv::client {

// The start of every window of `window` samples, `step` apart, over `count` samples: 0
// alone when count <= window (that window is padded with zeros), else 0, step, ..., K x
// step with K = (count - window) / step, so every window lies wholly inside the samples.
// `step` is at least 1. Allocates the list once.
std::vector<std::size_t> analysis_window_starts(std::size_t count, std::uint64_t window, std::uint64_t step);

// Feeds the window starting at `start` to `feed` as blocks of exactly `block` samples at
// offsets 0, block, 2 x block, ... below `window` (the last block reaches past the window's
// end when block does not divide it, taking the samples that follow). A block lying wholly
// inside `samples` is passed where it lies; one reaching past their end goes through
// `padded` (made `block` long here): the samples still available, then zeros. An offset
// that overflows is AudioConfigUnsupported. `block` is at least 1.
template <class Feed>
void for_each_window_block(std::span<const float> samples, std::size_t start, std::uint64_t window, std::size_t block,
                           std::vector<float>& padded, Feed&& feed) {
  for (std::uint64_t offset = 0; offset < window;) {
    std::size_t position = 0;
    if (__builtin_add_overflow(start, offset, &position)) throw SdkError(SdkErrorKind::AudioConfigUnsupported);
    const std::size_t available = position >= samples.size() ? 0 : std::min(block, samples.size() - position);
    if (available == block) {
      feed(samples.subspan(position, block));
    } else {
      padded.assign(block, 0.0f);
      if (available > 0)
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(position), available, padded.begin());
      feed(std::span<const float>(padded));
    }
    if (__builtin_add_overflow(offset, block, &offset)) break;  // past any window
  }
}

}  // namespace nuv::client
