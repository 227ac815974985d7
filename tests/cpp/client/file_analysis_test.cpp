#include "client/file_analysis.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace nuv::client {
namespace {

TEST(AnalysisWindowStarts, OneWindowUpToItsLengthThenEveryWholeStep) {
  struct Case {
    std::size_t count;
    std::uint64_t window, step;
    std::vector<std::size_t> starts;
  };
  const std::uint64_t w = 80000;  // five seconds at 16000 Hz
  for (const Case& c : std::vector<Case>{
           {0, w, w, {0}},
           {100, w, w, {0}},
           {w, w, w, {0}},
           {w + w - 1, w, w, {0}},
           {w + w, w, w, {0, w}},
           {w + 16000 - 1, w, 16000, {0}},
           {w + 16000, w, 16000, {0, 16000}},
           {w + 5, w, 1000, {0}},  // a step beyond count - window
           {160000, w, 16000, {0, 16000, 32000, 48000, 64000, 80000}},
           {10, 7, 1, {0, 1, 2, 3}},
       }) {
    EXPECT_EQ(analysis_window_starts(c.count, c.window, c.step), c.starts) << c.count << " " << c.step;
  }
}

// Where each block of a window comes from: in place inside the samples, or a padded copy.
struct Block {
  bool in_place;
  std::ptrdiff_t offset;      // into the samples, when in place
  std::vector<float> values;  // as fed
};

std::vector<Block> blocks_of(const std::vector<float>& samples, std::size_t start, std::uint64_t window,
                             std::size_t block) {
  std::vector<Block> blocks;
  std::vector<float> padded;
  for_each_window_block(std::span<const float>(samples), start, window, block, padded, [&](std::span<const float> b) {
    const bool inside = b.data() >= samples.data() && b.data() < samples.data() + samples.size();
    blocks.push_back({inside, inside ? b.data() - samples.data() : -1, {b.begin(), b.end()}});
  });
  return blocks;
}

TEST(ForEachWindowBlock, BlocksInsideThePassedInPlaceAndThePastTheEndPaddedWithZeros) {
  std::vector<float> samples(10);
  std::iota(samples.begin(), samples.end(), 1.0f);

  // Window 7 from 2 in blocks of 3: offsets 0, 3, 6; the last reaches two samples past the
  // window and one past the buffer.
  const auto tail = blocks_of(samples, 2, 7, 3);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_TRUE(tail[0].in_place);
  EXPECT_EQ(tail[0].offset, 2);
  EXPECT_TRUE(tail[1].in_place);
  EXPECT_EQ(tail[1].offset, 5);
  EXPECT_FALSE(tail[2].in_place);
  EXPECT_EQ(tail[2].values, (std::vector<float>{9.0f, 10.0f, 0.0f}));

  // A window longer than the buffer: the rest is zeros.
  const std::vector<float> short_buffer{1.0f, 2.0f, 3.0f, 4.0f};
  const auto padded = blocks_of(short_buffer, 0, 7, 3);
  ASSERT_EQ(padded.size(), 3u);
  EXPECT_TRUE(padded[0].in_place);
  EXPECT_EQ(padded[1].values, (std::vector<float>{4.0f, 0.0f, 0.0f}));
  EXPECT_EQ(padded[2].values, (std::vector<float>{0.0f, 0.0f, 0.0f}));

  // An empty buffer: one block of zeros per block of the window.
  const auto empty = blocks_of({}, 0, 4, 2);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1].values, (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace nuv::client
