/*
 * Tests a delay line made from a ring of the given capacity that holds the given delay in zeros at
 * the start. Each process call pushes the buffer in and pops the same number of samples back into
 * it. Its output is the input shifted by the delay, and clear() brings that zero lead back. A
 * buffer that does not fit is refused with a FatalError before any sample moves, and process()
 * must not allocate.
 */
#include "processing/processors/delay/delay_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/allocation_counter.h"

namespace nuv::processing {
namespace {

using ::testing::ElementsAre;

TEST(DelayLine, DelaysByThePrefillAndRestartsAfterClear) {
  // Delay 5 in a ring of 12. The calls of 3, 7 and 1 samples total 11, so the first five outputs
  // are prefill zeros and the other six are inputs 1 to 6.
  DelayLine line(12, 5);
  std::vector<float> out;
  float next = 1.0f;
  auto run = [&](std::size_t n) {
    std::vector<float> buffer(n);
    for (float& v : buffer) v = next++;
    line.process(buffer);
    out.insert(out.end(), buffer.begin(), buffer.end());
  };
  run(3);
  run(7);
  run(1);
  EXPECT_THAT(out, ElementsAre(0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6));
  line.clear();
  out.clear();
  next = 1.0f;
  // After clear the five-sample lead is back, so inputs 1 to 8 come out as five zeros and then 1,
  // 2, 3.
  run(4);
  run(4);
  EXPECT_THAT(out, ElementsAre(0, 0, 0, 0, 0, 1, 2, 3));
}

TEST(DelayLine, ZeroDelayPassesThrough) {
  DelayLine line(4, 0);
  std::vector<float> buffer{1, 2, 3, 4};
  line.process(buffer);
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4));
}

TEST(DelayLine, BufferLongerThanTheRoomIsAProgrammingError) {
  DelayLine line(8, 5);
  // The 5 samples held plus 4 pushed need 9 slots in a ring of 8, so the call is refused. After
  // that, 3 samples fit and come back as prefill zeros.
  std::vector<float> buffer(4, 1.0f);
  EXPECT_THAT([&] { line.process(buffer); },
              ::testing::ThrowsMessage<FatalError>(::testing::StrEq("assertion failed: self.rb.push(samples)")));
  EXPECT_EQ(line.ring().len(), 5u);  // refused before anything moved
  std::vector<float> fits(3, 1.0f);
  line.process(fits);
  EXPECT_THAT(fits, ElementsAre(0, 0, 0));
}

TEST(DelayLine, ProcessDoesNotAllocate) {
  DelayLine line(1000, 400);
  std::vector<float> buffer(480, 0.25f);
  const nuv::testing::AllocationScope scope;
  // Lengths from 480 down to 461 move the wrap point on each call. 400 held plus 480 pushed stays
  // within the capacity of 1000.
  for (int i = 0; i < 20; ++i) line.process(std::span<float>(buffer.data(), 480 - i));
  line.clear();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv::processing
