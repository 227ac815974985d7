#include "processing/stft/fft/fft_factors.h"

#include <cmath>
#include <limits>

namespace nuv::fft {

std::vector<std::size_t> fft_radices(std::size_t n) {
  std::vector<std::size_t> radices;
  while (n % 4 == 0) {
    radices.push_back(4);
    n /= 4;
  }
  if (n % 2 == 0) {
    radices.push_back(2);
    n /= 2;
  }
  for (std::size_t p = 3; p * p <= n; p += 2) {
    while (n % p == 0) {
      radices.push_back(p);
      n /= p;
    }
  }
  if (n > 1) radices.push_back(n);
  return radices;
}

double mixed_radix_cost(std::size_t n) {
  double cost = 0.0;
  for (std::size_t p : fft_radices(n)) {
    // Radices 2 to 5 have hand-written butterflies; generic odd radices cost
    // about p/2 complex multiply-adds per output and per pass.
    const double per_sample = p <= 5 ? static_cast<double>(p) : 1.1 * static_cast<double>(p);
    cost += per_sample * static_cast<double>(n);
  }
  return cost;
}

std::size_t smooth_fft_size(std::size_t n) {
  if (n <= 1) return 1;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  for (std::size_t f5 = 1; f5 < best; f5 *= 5) {
    for (std::size_t f35 = f5; f35 < best; f35 *= 3) {
      std::size_t size = f35;
      while (size < n) size *= 2;
      if (size < best) best = size;
      if (f35 >= n) break;
    }
    if (f5 >= n) break;
  }
  return best;
}

std::size_t bluestein_padded_size(std::size_t n) {
  const std::size_t least = 2 * n - 1;
  return 4 * smooth_fft_size((least + 3) / 4);
}

bool prefers_bluestein(std::size_t n) {
  const std::vector<std::size_t> radices = fft_radices(n);
  if (radices.empty()) return false;
  const std::size_t largest = radices.back() > 5 ? radices.back() : 0;
  if (largest > kMaxGenericRadix) return true;
  if (largest <= 13) return false;
  // Two transforms of the padded length plus the chirp products; the factor
  // 1.5 accounts for the extra passes over memory.
  const std::size_t padded = bluestein_padded_size(n);
  const double bluestein = 2.0 * mixed_radix_cost(padded) * 1.5;
  return bluestein < mixed_radix_cost(n);
}

}  // namespace nuv::fft
