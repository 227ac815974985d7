/*
 * Tests update_look_back and look_back_input. update_look_back shifts each new hop of interleaved
 * complex bins into a window laid out as a real plane then an imaginary plane, each of bins rows
 * by frames columns, with the newest hop in the last column. look_back_input wraps that window as
 * a borrowed [1, 2, bins, frames] tensor. expected_window restates the layout independently so
 * many sizes and hop counts can be compared whole. Other tests cover the allocation-free update,
 * the size checks that refuse a wrong hop or window before writing, and look_back_length's
 * overflow refusal.
 */
#include "networks/runners/look_back_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

// Interleaved (re, im) values re = base + 2i, im = base + 2i + 1.
std::vector<float> hop(std::size_t bins, float base) {
  std::vector<float> values(2 * bins);
  // Values rise by one per float, so bin f has real part base + 2f and imaginary part base + 2f +
  // 1; bases 1000 apart keep hops distinguishable.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = base + static_cast<float>(i);
  return values;
}

// The window as the definition lays it out, after feeding `hops` oldest first.
std::vector<float> expected_window(std::size_t bins, std::size_t frames, const std::vector<std::vector<float>>& hops) {
  std::vector<float> window(2 * bins * frames, 0.0F);
  // Only the newest `frames` hops survive; with fewer hops than frames the leading columns stay
  // zero.
  const std::size_t first = hops.size() > frames ? hops.size() - frames : 0;
  for (std::size_t h = first; h < hops.size(); ++h) {
    // The newest hop goes to column frames − 1, the one before to frames − 2; with 7 hops and 3
    // frames, hops 4, 5, 6 land at columns 0, 1, 2.
    const std::size_t t = frames - (hops.size() - h);
    for (std::size_t f = 0; f < bins; ++f) {
      // Index c·bins·frames + f·frames + t: channel plane, then bin row, then frame column.
      for (std::size_t c = 0; c < 2; ++c) window[c * bins * frames + f * frames + t] = hops[h][2 * f + c];
    }
  }
  return window;
}

TEST(LookBackWindow, TwoHopsOfThreeBinsFillTheRowsOldestFirst) {
  std::vector<float> window(12, 0.0F);
  std::vector<float> first{1, 2, 3, 4, 5, 6};
  std::vector<float> second{7, 8, 9, 10, 11, 12};
  update_look_back(window, 3, 2, first);
  update_look_back(window, 3, 2, second);
  // Three bins by two frames: real rows (1,7), (3,9), (5,11), then imaginary rows (2,8), (4,10),
  // (6,12), each row older then newer.
  EXPECT_THAT(window, ElementsAre(1, 7, 3, 9, 5, 11, 2, 8, 4, 10, 6, 12));
}

TEST(LookBackWindow, OneFrameHoldsOnlyTheNewestHop) {
  std::vector<float> window(6, 0.0F);
  update_look_back(window, 3, 1, hop(3, 1));
  update_look_back(window, 3, 1, hop(3, 20));
  // With one frame the first hop is overwritten entirely: reals 20, 22, 24 then imaginaries 21,
  // 23, 25.
  EXPECT_THAT(window, ElementsAre(20, 22, 24, 21, 23, 25));
}

TEST(LookBackWindow, AgreesWithTheLayoutOverManyHops) {
  struct Case {
    std::size_t bins, frames, hops;
  };
  // A single bin and frame, fewer hops than frames (5, 3, 2), many more hops than frames (5, 3,
  // 7), and realistic bin counts.
  for (const Case c : {Case{1, 1, 3}, Case{5, 3, 2}, Case{5, 3, 7}, Case{257, 5, 9}, Case{481, 2, 4}}) {
    std::vector<float> window(2 * c.bins * c.frames, 0.0F);
    std::vector<std::vector<float>> hops;
    for (std::size_t h = 0; h < c.hops; ++h) {
      hops.push_back(hop(c.bins, 1000.0F * static_cast<float>(h + 1)));
      update_look_back(window, c.bins, c.frames, hops.back());
    }
    EXPECT_THAT(window, ElementsAreArray(expected_window(c.bins, c.frames, hops)))
        << c.bins << " bins, " << c.frames << " frames, " << c.hops << " hops";
  }
}

TEST(LookBackWindow, UpdateAllocatesNothing) {
  std::vector<float> window(2 * 481 * 4, 0.0F);
  const std::vector<float> values = hop(481, 1);
  nuv::testing::AllocationScope scope;
  for (int i = 0; i < 10; ++i) update_look_back(window, 481, 4, values);
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(LookBackWindow, RefusesHopsThatAreNotExactlyTheBinCount) {
  std::vector<float> window(12, 0.0F);
  const std::vector<float> before = window;
  const std::string message = "look-back window takes 3 bins per hop, got ";
  EXPECT_THAT([&] { update_look_back(window, 3, 2, hop(2, 1)); }, FailsWith(message + "4 floats"));
  EXPECT_THAT([&] { update_look_back(window, 3, 2, hop(4, 1)); }, FailsWith(message + "8 floats"));
  const std::vector<float> odd{1, 2, 3, 4, 5, 6, 7};
  // Seven floats is not even a whole number of complex bins; the message reports the float count
  // as given.
  EXPECT_THAT([&] { update_look_back(window, 3, 2, odd); }, FailsWith(message + "7 floats"));
  // A refused hop must leave the window untouched, so every size check runs before any write.
  EXPECT_EQ(window, before);
}

TEST(LookBackWindow, RefusesNoFramesAndAWindowOfAnotherSize) {
  std::vector<float> window(12, 0.0F);
  EXPECT_THAT([&] { update_look_back(window, 3, 0, hop(3, 1)); }, FailsWith("look-back window has no frames"));
  EXPECT_THAT([&] { update_look_back(window, 3, 3, hop(3, 1)); },
              FailsWith("look-back window of 12 floats does not hold 3 bins of 3 frames"));
  std::vector<float> short_window(11, 0.0F);
  // 11 floats is not 2·3·2 = 12; only the failure is checked, not its wording.
  EXPECT_THAT([&] { update_look_back(short_window, 3, 2, hop(3, 1)); }, Fails());
}

TEST(LookBackWindow, NetworkInputIsABorrowedViewOfTheWholeWindow) {
  std::vector<float> window(2 * 3 * 2, 0.0F);
  Tensor input = look_back_input(window, 3, 2);
  EXPECT_EQ(input.storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(input.data(), window.data());
  EXPECT_EQ(input.len(), 12u);
  EXPECT_THAT(input.shape(), ElementsAre(1, 2, 3, 2));
  // Row-major strides for [1, 2, 3, 2]: 2·3·2 = 12, 3·2 = 6, 2, 1, matching the layout
  // update_look_back writes.
  EXPECT_THAT(input.strides(), ElementsAre(12, 6, 2, 1));
}

TEST(LookBackWindow, LengthIsCheckedTwoTimesBinsTimesFrames) {
  EXPECT_EQ(look_back_length(257, 5), 2570u);
  EXPECT_EQ(look_back_length(481, 0), 0u);
  // 2·2^32·2^31 = 2^64 does not fit a 64-bit size, so nullopt rather than a wrapped length.
  EXPECT_EQ(look_back_length(std::size_t{1} << 32, std::size_t{1} << 31), std::nullopt);
  EXPECT_EQ(look_back_length(std::size_t{1} << 32, std::size_t{1} << 32), std::nullopt);
}

}  // namespace
}  // namespace nuv
