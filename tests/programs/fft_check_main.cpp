// Runs the library's real FFT on requests from stdin so that the Python tests
// can compare it with NumPy. Each request is a u64 length n, n float32 samples
// and n/2 + 1 complex64 bins; the reply is the forward transform of the samples
// (n/2 + 1 complex64) followed by the unnormalised inverse of the bins
// (n float32). Runs until end of input.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "processing/stft/fft/fft_plan_cache.h"

namespace {

bool read_exact(void* data, std::size_t bytes) { return bytes == 0 || std::fread(data, 1, bytes, stdin) == bytes; }

}  // namespace

int main() {
  using nuv::fft::Complex;
  std::uint64_t n = 0;
  while (read_exact(&n, sizeof n)) {
    if (n == 0 || n > (1u << 24)) {
      std::fprintf(stderr, "fft_check: bad length %llu\n", static_cast<unsigned long long>(n));
      return 2;
    }
    const auto plan = nuv::fft::shared_real_fft_plan(n);
    std::vector<float> samples(n), inverse(n);
    std::vector<Complex> bins(plan->bins()), forward(plan->bins()), scratch(plan->scratch_size());
    if (!read_exact(samples.data(), n * sizeof(float)) || !read_exact(bins.data(), bins.size() * sizeof(Complex))) {
      std::fprintf(stderr, "fft_check: truncated request\n");
      return 2;
    }
    plan->forward(samples, forward, scratch);
    plan->inverse(bins, inverse, scratch);
    std::fwrite(forward.data(), sizeof(Complex), forward.size(), stdout);
    std::fwrite(inverse.data(), sizeof(float), inverse.size(), stdout);
  }
  return 0;
}
