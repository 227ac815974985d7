/*
 * Checks the segmenter that cuts a frames × bins spectrogram into windows of a fixed frame length
 * moved along by a hop. segment_count says how many windows cover a frame count. segment_start and
 * valid_frames place one window and count its real frames. fill copies that window out transposed
 * to bins × time and pads the rest with zeros.
 */
#include "networks/custom_layers/sorvant_crnn/spectrogram_segmenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::FailsWith;

TEST(SpectrogramSegmenter, SegmentCountsCoverEveryFrame) {
  struct Case {
    std::size_t length, hop, frames, segments;
  };
  // Every case fits count = 1 when frames ≤ length, else 1 + ceil((frames − length) / hop). For
  // example, 151 frames with 100/50 give 1 + ceil(51 / 50) = 3, and 5/3 with 20 frames gives 1 +
  // 15 / 3 = 6. Zero frames still give one segment.
  for (const Case c :
       {Case{100, 50, 100, 1}, Case{100, 50, 101, 2}, Case{100, 50, 150, 2}, Case{100, 50, 151, 3}, Case{100, 50, 0, 1},
        Case{100, 50, 7, 1}, Case{8, 4, 20, 4}, Case{5, 3, 20, 6}, Case{12, 0, 12, 1}, Case{1, 1, 9, 9}}) {
    const SpectrogramSegmenter segmenter{c.length, c.hop};
    EXPECT_EQ(segmenter.segment_count(c.frames), c.segments) << c.length << "/" << c.hop << "/" << c.frames;
  }
}

TEST(SpectrogramSegmenter, AZeroHopFailsOnlyBeyondOneSegment) {
  const SpectrogramSegmenter segmenter{12, 0};
  EXPECT_EQ(segmenter.segment_count(12), 1u);
  // The hop is only divided by once the frames exceed one segment, so 12 frames pass with a zero
  // hop and 13 fail.
  EXPECT_THAT([&] { static_cast<void>(segmenter.segment_count(13)); }, FailsWith("attempt to divide by zero"));
}

// Frames 151 with L = 100, H = 50: the last segment starts at frame 100, holds the
// 51 frames left, transposed to frequency × time, then 49 zero columns.
TEST(SpectrogramSegmenter, TheLastSegmentIsTransposedAndZeroPadded) {
  const std::size_t frames = 151;
  const std::size_t bins = 3;
  std::vector<float> values(frames * bins);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
  const Tensor spectrogram = Tensor::borrow(values.data(), values.size(), {1, 1, frames, bins});
  const SpectrogramSegmenter segmenter{100, 50};
  ASSERT_EQ(segmenter.segment_count(frames), 3u);
  EXPECT_EQ(segmenter.segment_start(2), 100u);
  EXPECT_EQ(segmenter.valid_frames(2, frames), 51u);

  // The -1 fill shows which outputs fill actually wrote.
  std::vector<float> out(bins * 100, -1.0f);
  Tensor segment = Tensor::borrow(out.data(), out.size(), {1, 1, bins, 100});
  segmenter.fill(spectrogram, 2, segment);
  for (std::size_t f = 0; f < bins; ++f) {
    for (std::size_t t = 0; t < 100; ++t) {
      // Output row f, column t holds input frame 100 + t, bin f. Columns 51 to 99 lie past frame
      // 150 and must be zero.
      const float expected = t < 51 ? values[(100 + t) * bins + f] : 0.0f;
      ASSERT_EQ(out[f * 100 + t], expected) << f << "," << t;
    }
  }

  // A spectrogram of zero frames fills the whole segment with zeros, overwriting everything the
  // previous fill wrote.
  const Tensor empty = Tensor::borrow(values.data(), values.size(), {1, 1, 0, bins});
  segmenter.fill(empty, 0, segment);
  for (const float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace nuv
