#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The look-back window of the enhancement and voice-activity runners: the last
// T spectra of F bins in the runner's input buffer, 2·F·T floats laid out as
// [channel][bin][frame]: element (c, f, t) at c·F·T + f·T + t, channel 0 the
// real parts, channel 1 the imaginary parts, frame 0 the oldest.

// 2·F·T, or nullopt when it does not fit.
std::optional<std::size_t> look_back_length(std::size_t bins, std::size_t frames) noexcept;

// Shifts every row of `window` by one frame (the oldest drops out) and writes
// the hop's bins as the newest frame. `spectrum` holds the hop's complex values
// interleaved (real, imaginary). Fatal errors: `frames` is 0; `spectrum` does
// not hold exactly `bins` complex values (a shorter hop would leave rows a frame
// behind the others); `window` does not hold exactly 2·bins·frames floats.
// Allocates nothing.
void update_look_back(std::span<float> window, std::size_t bins, std::size_t frames, std::span<const float> spectrum);

// The network's view of the window: a Borrowed [1, 2, F, T] tensor over it.
Tensor look_back_input(std::span<float> window, std::size_t bins, std::size_t frames);

}  // namespace nuv
