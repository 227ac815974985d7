#pragma once

#include <cstddef>
#include <vector>

namespace nuv::fft {

// Radices of a mixed-radix transform of length n >= 1, in pass order: fours
// first, then a two, then threes, fives and the remaining odd primes ascending.
// Length 1 has no radices.
std::vector<std::size_t> fft_radices(std::size_t n);

// Rough operation count of a mixed-radix transform of length n; only used to
// compare it with Bluestein's algorithm for the same length.
double mixed_radix_cost(std::size_t n);

// Smallest length >= n whose only prime factors are 2, 3 and 5.
std::size_t smooth_fft_size(std::size_t n);

// The padded length of Bluestein's algorithm for length n: the smallest
// multiple of 4 >= 2n - 1 whose only prime factors are 2, 3 and 5. A factor 4
// gives the passes strides the vector kernel stores whole (2048 runs about
// twice as fast as 2025, the next smooth length for n = 1009).
std::size_t bluestein_padded_size(std::size_t n);

// Whether Bluestein's algorithm beats the mixed-radix passes for length n
// (lengths with large prime factors), or must replace them because a prime
// factor exceeds the largest generic radix.
bool prefers_bluestein(std::size_t n);

// Largest prime the generic odd-radix pass handles; larger ones go to Bluestein.
inline constexpr std::size_t kMaxGenericRadix = 127;

}  // namespace nuv::fft
