/*
 * Checks each FFT kernel's table of elementwise sample loops against the plain scalar formulas,
 * bit for bit. sample_loops(kernel) returns a table of routines that take float pointers and a
 * length; the tests feed them signals laced with signed zeros, denormals, values at and next to
 * ±1, infinities, NaN and a large finite value, at lengths that cover full vectors and remainders,
 * starting from offset pointers. They also check calls whose output aliases an input or runs a
 * fixed distance behind it, and that the default table is the one for the default FFT kernel.
 */
#include "processing/stft/sample_loops.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "processing/stft/fft/fft_kernels.h"

namespace nuv {
namespace {

using test::kernel_name;
using test::supported_fft_kernels;

// Signal values mixed with the ones that test the edges: signed zeros, denormals, the
// clip threshold and its neighbours, infinities and NaN.
std::vector<float> samples(std::size_t n, unsigned seed) {
  // Twelve values, selected in turn by (i / 5 + seed) % 12; 3e38f squared overflows to infinity.
  const float specials[] = {0.0f,
                            -0.0f,
                            1e-40f,
                            -1e-42f,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 0.0f),
                            -std::nextafter(1.0f, 2.0f),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            3e38f};
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(n);
  // Every fifth sample, at i % 5 == 3, is special: with seed 1, positions 3, 8 and 13 take -0.0f,
  // 1e-40f and -1e-42f. The normal distribution is drawn only at the other positions.
  for (std::size_t i = 0; i < n; ++i) values[i] = i % 5 == 3 ? specials[(i / 5 + seed) % 12] : normal(rng);
  return values;
}

// Bit for bit, so that NaN payloads and signed zeros count.
void expect_same_bits(const std::vector<float>& actual, const std::vector<float>& expected, const char* what,
                      std::size_t n, std::size_t offset) {
  // Comparing integer bit patterns is needed because == treats 0.0 and -0.0 as equal and a NaN as
  // unequal to itself.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[i]), std::bit_cast<std::uint32_t>(expected[i]))
        << what << " n " << n << " offset " << offset << " at " << i;
  }
}

// Every length up to a few vectors (the remainder loops) and a hop's length, from
// misaligned starts.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 441, 480};

TEST(SampleLoops, EveryKernelGivesTheScalarResultBitForBit) {
  for (fft::FftKernel kernel : supported_fft_kernels()) {
    SCOPED_TRACE(kernel_name(kernel));
    const SampleLoops& loops = sample_loops(kernel);
    for (std::size_t n : kLengths) {
      // Offsets 1 and 3 start every pointer one or three floats past the buffer's start.
      for (std::size_t offset : {0u, 1u, 3u}) {
        const std::size_t total = n + offset;
        const std::vector<float> a = samples(total, 1), b = samples(total, 2), c = samples(total, 3);
        // t = 1 - s = 1.37, a weighted_sum whose weights add to one.
        const float s = -0.37f, t = 1.0f - s;
        // Both buffers start at 5.0 everywhere, so the first `offset` entries, which the loop must
        // not touch, still have to read 5.0 afterwards.
        std::vector<float> expected(total, 5.0f), out(total, 5.0f);
        // Each run resets both buffers, calls the loop, writes the scalar formula into expected
        // from offset to the end and compares every element, including the untouched prefix.
        const auto run = [&](const char* what, auto loop, auto formula) {
          out.assign(total, 5.0f);
          expected.assign(total, 5.0f);
          loop();
          for (std::size_t i = offset; i < total; ++i) expected[i] = formula(i);
          expect_same_bits(out, expected, what, n, offset);
        };
        const std::size_t o = offset;
        run(
            "multiply", [&] { loops.multiply(a.data() + o, b.data() + o, out.data() + o, n); },
            [&](std::size_t i) { return a[i] * b[i]; });
        run(
            "multiply_add", [&] { loops.multiply_add(a.data() + o, b.data() + o, c.data() + o, out.data() + o, n); },
            [&](std::size_t i) { return a[i] * b[i] + c[i]; });
        run(
            "scale", [&] { loops.scale(a.data() + o, s, out.data() + o, n); }, [&](std::size_t i) { return a[i] * s; });
        run(
            "weighted_sum", [&] { loops.weighted_sum(a.data() + o, s, b.data() + o, t, out.data() + o, n); },
            [&](std::size_t i) { return a[i] * s + b[i] * t; });

        std::uint64_t clipped = 0;
        // A sample counts as clipped when its magnitude is at least 1.0: ±1.0, ±infinity and 3e38f
        // count, the nextafter neighbours just below 1 do not, and NaN never does because its
        // comparison is false.
        for (std::size_t i = o; i < total; ++i) clipped += std::fabs(a[i]) >= 1.0f ? 1 : 0;
        EXPECT_EQ(loops.count_clipped(a.data() + o, n), clipped) << "n " << n << " offset " << offset;
      }
    }
  }
}

// The output pointer equals the first input, equals the second input, or trails the addend by a
// fixed distance; each case must still give the scalar loop's bits.
TEST(SampleLoops, InPlaceAndForwardOverlappingCallsMatchTheScalarLoop) {
  for (fft::FftKernel kernel : supported_fft_kernels()) {
    SCOPED_TRACE(kernel_name(kernel));
    const SampleLoops& loops = sample_loops(kernel);
    for (std::size_t n : kLengths) {
      const std::vector<float> a = samples(n, 4), b = samples(n, 5);
      std::vector<float> out = a, expected(n);
      loops.multiply(out.data(), b.data(), out.data(), n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = a[i] * b[i];
      expect_same_bits(out, expected, "multiply in place", n, 0);

      out = a;
      loops.scale(out.data(), 0.25f, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = a[i] * 0.25f;
      expect_same_bits(out, expected, "scale in place", n, 0);

      out = b;
      // Here the output overwrites the second input, b, while it is being read.
      loops.weighted_sum(a.data(), 0.8f, out.data(), 0.2f, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) expected[i] = a[i] * 0.8f + b[i] * 0.2f;
      expect_same_bits(out, expected, "weighted_sum into b", n, 0);

      // The overlap-add's carry: each output reads the same buffer `distance` places ahead.
      for (std::size_t distance : {1u, 5u, 8u, 16u, 40u}) {
        std::vector<float> buffer = samples(n + distance, 6);
        std::vector<float> reference = buffer;
        // In ascending order each read at i + distance happens before that slot is rewritten, so
        // the reference uses the buffer's original values there.
        for (std::size_t i = 0; i < n; ++i) reference[i] = a[i] * b[i] + reference[i + distance];
        // The addend pointer is the output pointer plus distance, so every output writes a slot
        // the addend has already passed.
        loops.multiply_add(a.data(), b.data(), buffer.data() + distance, buffer.data(), n);
        expect_same_bits(buffer, reference, "multiply_add carry", n, distance);
      }
    }
  }
}

TEST(SampleLoops, TheDefaultLoopsAreThoseOfTheFftsKernel) {
  // Addresses are compared, so both calls must return the very same table object.
  EXPECT_EQ(&sample_loops(), &sample_loops(fft::default_fft_kernel()));
}

}  // namespace
}  // namespace nuv
