/*
 * Checks copy_strided, which fills a destination in row-major order from a source that is also
 * read in row-major order, whatever the strides, shapes or ranks of either side. Each case builds
 * views over fresh buffers, runs the copy, and compares the whole destination buffer, including
 * elements outside the view, with expected_copy, which is a direct index loop. The source buffer
 * must stay unchanged. A source with fewer elements than the destination fails before anything is
 * written.
 */
#include "tensor_engine/tensor/ops/copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::counting;
using nuv::testing::Fails;
using nuv::testing::row_major_offsets;
using nuv::testing::strided_view;

// Destination buffers start filled with this value; counting gives positive values, so any element
// still holding it was never written.
constexpr float kUntouched = -7.0f;

// One copy: the destination and source are views over their own buffers.
struct CopyCase {
  std::string name;
  // These are builders rather than tensors, so each run makes fresh views over a buffer of its
  // own.
  std::function<Tensor(std::vector<float>&)> destination;
  std::size_t destination_buffer;
  std::function<Tensor(std::vector<float>&)> source;
  std::size_t source_buffer;
};

// The definition: the k-th destination position in row-major order receives the k-th
// source element in row-major order, for k below the destination's element count.
// Everything else in the destination's buffer keeps its value.
std::vector<float> expected_copy(const CopyCase& c) {
  std::vector<float> dst_buffer(c.destination_buffer, kUntouched);
  std::vector<float> src_buffer = counting(c.source_buffer);
  const Tensor dst = c.destination(dst_buffer);
  const Tensor src = c.source(src_buffer);
  const auto to = row_major_offsets(dst);
  const auto from = row_major_offsets(src);
  // The view's first element can lie past the buffer's start, as it does for views built with a
  // start offset.
  const auto dst_first = static_cast<std::size_t>(dst.data() - dst_buffer.data());
  const auto src_first = static_cast<std::size_t>(src.data() - src_buffer.data());
  // Only the destination's element count is copied, so a longer source gives up just its first
  // elements, taken in its own row-major order.
  for (std::size_t k = 0; k < to.size(); ++k) dst_buffer[dst_first + to[k]] = src_buffer[src_first + from[k]];
  return dst_buffer;
}

TEST(CopyStrided, AgreesWithAnIndexLoopOnEveryLayout) {
  const auto contiguous = [](std::initializer_list<std::size_t> extents) {
    return [shape = std::vector<std::size_t>(extents)](std::vector<float>& b) {
      return Tensor::borrow(b.data(), b.size(), shape);
    };
  };
  const auto strided = [](std::initializer_list<std::size_t> extents, std::initializer_list<std::ptrdiff_t> strides,
                          std::size_t first = 0) {
    return [shape = std::vector<std::size_t>(extents), steps = std::vector<std::ptrdiff_t>(strides),
            first](std::vector<float>& b) { return strided_view(b, shape, steps, first); };
  };
  // A slice at offset 8 with strides (6, 1) over a [4, 6] buffer covers rows 1 to 2 and columns 2
  // to 5, since 8 = 1 * 6 + 2. The reshape cases show that shapes may differ as long as the source
  // has enough elements.
  const CopyCase cases[] = {
      {"contiguous [2,3] into contiguous [6]", contiguous({6}), 6, contiguous({2, 3}), 6},
      {"transposed [5,3] view into contiguous [3,5]", contiguous({3, 5}), 15, strided({3, 5}, {1, 3}), 15},
      {"slice rows 1..3, cols 2.. of [4,6]", contiguous({2, 4}), 8, strided({2, 4}, {6, 1}, 8), 24},
      {"contiguous into a slice", strided({2, 4}, {6, 1}, 8), 24, contiguous({2, 4}), 8},
      {"contiguous into a transposed view", strided({3, 5}, {1, 3}), 15, contiguous({3, 5}), 15},
      {"transposed view into a slice", strided({3, 4}, {6, 1}, 1), 24, strided({3, 4}, {1, 3}), 12},
      {"rank-4 view with unit inner stride", contiguous({2, 3, 2, 4}), 48, strided({2, 3, 2, 4}, {120, 20, 8, 1}, 5),
       240},
      {"rank-4 permuted view", contiguous({2, 2, 3, 4}), 48, strided({2, 2, 3, 4}, {1, 2, 16, 4}), 48},
      {"strided [3,4] into contiguous [2,6] (reshape)", contiguous({2, 6}), 12, strided({3, 4}, {1, 3}), 12},
      {"contiguous [12] into strided [3,4] (reshape)", strided({3, 4}, {1, 3}), 12, contiguous({12}), 12},
      {"both strided, shapes differ", strided({2, 6}, {1, 2}), 12, strided({4, 3}, {1, 4}), 12},
      {"longer strided source: first n in its order", contiguous({10}), 10, strided({6, 4}, {1, 6}), 24},
      {"longer source, strided destination", strided({2, 3}, {1, 2}), 6, strided({4, 4}, {1, 4}), 16},
      {"rank 1 with stride 3", contiguous({4}), 4, strided({4}, {3}), 12},
      {"ranks differ, same elements", contiguous({1, 2, 3}), 6, strided({2, 3}, {1, 2}), 6},
      {"zero rows", contiguous({0, 5}), 0, contiguous({0, 5}), 0},
      {"zero extent from an empty view", contiguous({3, 0}), 0, strided({3, 0}, {1, 3}), 0},
      {"zero extent, strided destination", strided({0, 3}, {1, 2}), 6, contiguous({2}), 2},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> dst_buffer(c.destination_buffer, kUntouched);
    std::vector<float> src_buffer = counting(c.source_buffer);
    Tensor dst = c.destination(dst_buffer);
    const Tensor src = c.source(src_buffer);
    copy_strided(dst, src);
    // Whole buffers are compared, so a write outside the destination view shows up as a changed
    // kUntouched.
    EXPECT_EQ(dst_buffer, expected_copy(c)) << c.name;
    EXPECT_EQ(src_buffer, counting(c.source_buffer)) << c.name << ": the source changed";
  }
}

TEST(CopyStrided, TransposedViewGivesTheTransposedMatrixInMemoryOrder) {
  // [R, C] = [2, 3] read as [3, 2] with strides (1, 3).
  std::vector<float> matrix{1, 2, 3, 4, 5, 6};
  // View element (i, j) is matrix[i + 3j], so view row 0 reads 1 and 4.
  const Tensor view = strided_view(matrix, {3, 2}, {1, 3});
  Tensor out = Tensor::zeros({3, 2});
  copy_strided(out, view);
  EXPECT_THAT(std::vector<float>(out.data(), out.data() + 6), ::testing::ElementsAre(1, 4, 2, 5, 3, 6));
}

TEST(CopyStrided, SourceShorterThanTheDestinationFailsOnEveryPathWithoutWriting) {
  struct Case {
    std::string name;
    std::function<Tensor(std::vector<float>&)> destination;
    std::function<Tensor(std::vector<float>&)> source;
  };
  // Each case pairs a destination of 6 elements with a source of 4 or 5, across the contiguous and
  // strided combinations.
  const Case cases[] = {
      {"contiguous, contiguous", [](auto& b) { return Tensor::borrow(b.data(), 6, {6}); },
       [](auto& b) { return Tensor::borrow(b.data(), 5, {5}); }},
      // A contiguous source over a longer buffer: its shape, not its len, counts.
      {"contiguous shape shorter than its buffer", [](auto& b) { return Tensor::borrow(b.data(), 6, {6}); },
       [](auto& b) { return Tensor::borrow(b.data(), 12, {5}); }},
      {"contiguous destination, strided source", [](auto& b) { return Tensor::borrow(b.data(), 6, {6}); },
       [](auto& b) {
         return strided_view(b, {2, 2}, {1, 2});
       }},
      {"strided destination, contiguous source",
       [](auto& b) {
         return strided_view(b, {3, 2}, {1, 3});
       },
       [](auto& b) { return Tensor::borrow(b.data(), 5, {5}); }},
      {"both strided",
       [](auto& b) {
         return strided_view(b, {3, 2}, {1, 3});
       },
       [](auto& b) {
         return strided_view(b, {2, 2}, {1, 2});
       }},
      {"equal ranks, fewer rows",
       [](auto& b) {
         return strided_view(b, {3, 2}, {2, 1});
       },
       [](auto& b) {
         return strided_view(b, {2, 2}, {1, 2});
       }},
  };
  for (const Case& c : cases) {
    std::vector<float> dst_buffer(12, kUntouched);
    std::vector<float> src_buffer = counting(12);
    Tensor dst = c.destination(dst_buffer);
    const Tensor src = c.source(src_buffer);
    EXPECT_THAT([&] { copy_strided(dst, src); }, Fails()) << c.name;
    // The buffer must still be all kUntouched, which shows the length check runs before the first
    // write.
    EXPECT_EQ(dst_buffer, std::vector<float>(12, kUntouched)) << c.name << ": written before failing";
  }
}

}  // namespace
}  // namespace nuv
