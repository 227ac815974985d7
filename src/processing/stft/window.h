#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuv {

// Shape of an analysis window. Values are stable (stored as indices); any
// value outside the list computes Blackman.
enum class WindowKind : std::uint32_t { Hann = 0, Hamming = 1, Blackman = 2 };

// The window of window_size W placed in an fft_size N buffer of zeros at offset
// (N - W) / 2, so an odd surplus puts the extra zero on the right. Periodic
// windows divide the angle by W, symmetric ones by W - 1; W = 1 gives 1.0.
// 1 <= W <= N, else a programming error (FatalError).
std::vector<float> make_window(std::size_t fft_size, std::size_t window_size, WindowKind kind, bool symmetric);

}  // namespace nuv
