/*
 * Checks the permute operations against a plain index definition. expect_permuted walks every
 * output index, builds the matching input index from the axis order and counts the disagreements.
 * all_orders supplies every axis order of a given rank. permute and permute_to_heap are run over
 * contiguous and strided inputs, with the arena bookkeeping checked after each release.
 * permute_copy and its fixed-order kernels are compared with the general loop, which is reached
 * through strided inputs. Refused arguments are expected to fail and to leave the arenas empty.
 */
#include "tensor_engine/tensor/ops/permute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {
namespace {

using nuv::testing::counting;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::for_each_index;
using nuv::testing::Index;
using nuv::testing::strided_view;
using nuv::testing::value_at;

// output(i) == input(j) with j[axes[k]] = i[k], for every output index i.
void expect_permuted(const Tensor& input, const Tensor& output, std::span<const std::size_t> axes) {
  // ASSERT in a void helper returns early, so the index walk below never runs on a tensor whose
  // rank or extents already disagree.
  ASSERT_EQ(output.rank(), input.rank());
  for (std::size_t k = 0; k < axes.size(); ++k) ASSERT_EQ(output.extent(k), input.extent(axes[k]));
  // Mismatches are counted and reported once, rather than as one failure per element of a large
  // tensor.
  std::size_t mismatches = 0;
  for_each_index(output.shape(), [&](const Index& index) {
    Index from(index.size());
    // Example: axes {0,2,3,1} and output index (0,h,w,c) give from = (0,c,h,w), the input element
    // that output position was taken from.
    for (std::size_t k = 0; k < axes.size(); ++k) from[axes[k]] = index[k];
    if (value_at(output, index) != value_at(input, from)) ++mismatches;
  });
  EXPECT_EQ(mismatches, 0u);
}

// Returns all rank! orders in lexicographic order, so rank 4 gives 24 orders. Starting from the
// sorted iota sequence is what makes next_permutation visit every order before it returns false.
std::vector<std::vector<std::size_t>> all_orders(std::size_t rank) {
  std::vector<std::size_t> order(rank);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::vector<std::size_t>> orders;
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

TEST(Permute, EveryOrderAgreesWithAnIndexLoopOnContiguousAndStridedInputs) {
  // [2, 3, 4, 5] contiguous, and the same extents as a window of a [3, 4, 6, 7] buffer.
  std::vector<float> dense = counting(120);
  // The window starts at 1 + 7 + 42 = 50, one step along each of the last three axes. Its last
  // element is 50 + 168 + 2*42 + 3*7 + 4 = 327, inside the 504-element buffer.
  std::vector<float> wide = counting(3 * 4 * 6 * 7);
  const Tensor contiguous = Tensor::borrow(dense.data(), dense.size(), {2, 3, 4, 5});
  const Tensor window = strided_view(wide, {2, 3, 4, 5}, {168, 42, 7, 1}, 1 + 7 + 42);
  // Strides {1,2,6,24} lay the same 120 values out with the first axis fastest. The last element
  // read is 1 + 4 + 18 + 96 = 119.
  const Tensor transposed = strided_view(dense, {2, 3, 4, 5}, {1, 2, 6, 24});
  auto arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
  for (const auto& order : all_orders(4)) {
    const AxisOrder axes{order[0], order[1], order[2], order[3]};
    SCOPED_TRACE(::testing::PrintToString(order));
    for (const Tensor* input : {&contiguous, &window, &transposed}) {
      // permute puts its result in the stack arena as exactly one slot. The release further down
      // must free that slot, because the check after permute_to_heap expects no stack slot to be
      // left.
      Tensor on_stack = permute(*input, *arenas, axes);
      EXPECT_EQ(on_stack.storage_kind(), TensorStorageKind::Stack);
      EXPECT_TRUE(on_stack.is_contiguous());
      EXPECT_EQ(arenas->stack().slot_count(), 1u);
      expect_permuted(*input, on_stack, axes);
      on_stack.release();

      Tensor on_heap = permute_to_heap(*input, *arenas, axes);
      EXPECT_EQ(on_heap.storage_kind(), TensorStorageKind::Heap);
      EXPECT_EQ(arenas->stack().slot_count(), 0u);
      expect_permuted(*input, on_heap, axes);
      on_heap.release();
      // The heap must be back to zero used after the release, so each of the 72 order and input
      // pairs starts from empty arenas.
      EXPECT_EQ(arenas->heap().used(), 0u);
    }
  }
}

// Axes {0,2,3,1} move the channel axis last. The output extents are input extents 0, 2, 3 and 1,
// which gives {1,3,4,2}.
TEST(Permute, ChannelsLastExample) {
  std::vector<float> buffer = counting(24);
  const Tensor input = Tensor::borrow(buffer.data(), 24, {1, 2, 3, 4});
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  Tensor output = permute(input, *arenas, {0, 2, 3, 1});
  EXPECT_EQ(output.dims(), (Dims4{1, 3, 4, 2}));
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t h = 0; h < 3; ++h) {
      for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(value_at(output, {0, h, w, c}), value_at(input, {0, c, h, w}));
    }
  }
}

TEST(PermuteCopy, LowerRanksTakeKernelsOrTheGeneralLoopAlike) {
  // The strided inputs read from wide. Strides {355,71,1} give [3,4,70] with one unused column per
  // row of 71 and one unused row per plane of five. {1,4} reads [4,70] with the first axis
  // fastest. {3} takes every third element.
  std::vector<float> dense = counting(3 * 4 * 70);
  std::vector<float> wide = counting(4 * 5 * 71);
  for (const auto& [extents, strides] : std::vector<std::pair<std::vector<std::size_t>, std::vector<std::ptrdiff_t>>>{
           {{3, 4, 70}, {}}, {{3, 4, 70}, {355, 71, 1}}, {{4, 70}, {}}, {{4, 70}, {1, 4}}, {{70}, {}}, {{70}, {3}}}) {
    const Tensor input =
        strides.empty() ? Tensor::borrow(dense.data(), dense.size(), extents) : strided_view(wide, extents, strides);
    for (const auto& axes : all_orders(extents.size())) {
      SCOPED_TRACE(::testing::PrintToString(extents) + " " + ::testing::PrintToString(strides) + " " +
                   ::testing::PrintToString(axes));
      std::vector<std::size_t> permuted(extents.size());
      for (std::size_t k = 0; k < axes.size(); ++k) permuted[k] = extents[axes[k]];
      // The destination is contiguous and has the permuted extents, which is the only kind of
      // destination permute_copy accepts in the refusals tested below.
      Tensor output = Tensor::zeros(permuted);
      permute_copy(input, output, axes);
      expect_permuted(input, output, axes);
    }
  }
}

TEST(PermuteCopy, KernelsEqualTheGeneralLoopAndWriteNothingForZeroExtents) {
  // Each kernel handles one fixed rank and axis order. It writes the permuted contiguous input
  // into a raw float buffer whose capacity is the third argument.
  struct Case {
    std::vector<std::size_t> extents;
    std::vector<std::size_t> axes;
    void (*kernel)(const Tensor&, float*, std::size_t);
  };
  const Case cases[] = {
      {{2, 3, 67}, {0, 2, 1}, permute_kernel_3d_swap_last},
      {{2, 3, 4, 66}, {0, 1, 3, 2}, permute_kernel_4d_swap_last},
      {{2, 3, 4, 5}, {0, 2, 3, 1}, permute_kernel_4d_a},
      {{2, 70, 4, 5}, {0, 3, 1, 2}, permute_kernel_4d_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.axes));
    std::vector<float> buffer = counting(nuv::element_count(c.extents));
    const Tensor input = Tensor::borrow(buffer.data(), buffer.size(), c.extents);
    std::vector<float> direct(buffer.size(), 0.0f);
    c.kernel(input, direct.data(), direct.size());
    // The general loop, reached through a strided copy of the same values.
    std::vector<std::size_t> permuted(c.extents.size());
    for (std::size_t k = 0; k < c.axes.size(); ++k) permuted[k] = c.extents[c.axes[k]];
    // Each value goes to an even position of a buffer twice as long, so no axis of the view below
    // is contiguous while its logical values match buffer.
    std::vector<float> spread(buffer.size() * 2, 0.0f);
    std::vector<std::ptrdiff_t> spread_strides(c.extents.size(), 2);
    // Strides are built from the last axis back. The last stride is 2 and each earlier one is the
    // next stride times the next extent, so {2,3,67} gets {402,134,2}. The counter starts at rank
    // - 2 because k-- tests before it decrements.
    for (std::size_t k = c.extents.size() - 1; k-- > 0;) {
      spread_strides[k] = spread_strides[k + 1] * static_cast<std::ptrdiff_t>(c.extents[k + 1]);
    }
    Tensor strided = strided_view(spread, c.extents, spread_strides);
    // The view only borrows spread, and spread is never resized, so values written after the view
    // is made are still seen through it.
    for (std::size_t i = 0; i < buffer.size(); ++i) spread[2 * i] = buffer[i];
    Tensor general = Tensor::zeros(permuted);
    permute_copy(strided, general, c.axes);
    // The kernel and the general loop must agree exactly, with no tolerance. The next line then
    // ties both of them to the definition.
    EXPECT_EQ(direct, std::vector<float>(general.data(), general.data() + general.len()));
    expect_permuted(input, Tensor::borrow(direct.data(), direct.size(), permuted), c.axes);

    // A capacity one element short of the permuted size must be refused rather than written past.
    EXPECT_THAT([&] { c.kernel(input, direct.data(), direct.size() - 1); }, Fails());
    // A zero extent: nothing read (no data at all) and nothing written.
    std::vector<std::size_t> empty_extents = c.extents;
    empty_extents[1] = 0;
    const Tensor empty = Tensor::borrow(nullptr, 0, empty_extents);
    // Null input data, a null output and a zero capacity must all be accepted when an extent is
    // zero.
    c.kernel(empty, nullptr, 0);
  }
}

// Every refusal in the first group must fail before anything is allocated, which the two arena
// checks after it confirm.
TEST(Permute, RefusedArguments) {
  std::vector<float> buffer = counting(24);
  const Tensor rank4 = Tensor::borrow(buffer.data(), 24, {1, 2, 3, 4});
  const Tensor rank3 = Tensor::borrow(buffer.data(), 24, {2, 3, 4});
  auto arenas = Arenas::create_or_fatal(0, 4096, 4096);
  // Axis 4 is past the last axis of a rank-4 tensor; the next line checks the same for
  // permute_to_heap.
  EXPECT_THAT([&] { (void)permute(rank4, *arenas, {0, 1, 2, 4}); }, Fails());
  EXPECT_THAT([&] { (void)permute_to_heap(rank4, *arenas, {4, 1, 2, 3}); }, Fails());
  // A rank-3 input given four axes.
  EXPECT_THAT([&] { (void)permute(rank3, *arenas, {0, 1, 2, 3}); }, Fails());
  // A repeated axis.
  EXPECT_THAT([&] { (void)permute(rank4, *arenas, {0, 0, 1, 2}); }, Fails());
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);

  Tensor out3 = Tensor::zeros({2, 4, 3});
  const std::vector<std::size_t> three{0, 2, 1};
  const std::vector<std::size_t> two{0, 1};
  const std::vector<std::size_t> out_of_rank{0, 3, 1};
  // Two axes for a rank-3 input, then an axis of 3 that is past the rank.
  EXPECT_THAT([&] { permute_copy(rank3, out3, two); }, Fails());
  EXPECT_THAT([&] { permute_copy(rank3, out3, out_of_rank); }, Fails());
  Tensor wrong_shape = Tensor::zeros({2, 3, 4});
  // [2,3,4] is the input's own shape, not the permuted [2,4,3].
  EXPECT_THAT([&] { permute_copy(rank3, wrong_shape, three); }, Fails());
  std::vector<float> target(48, 0.0f);
  // The extents are right, [2,4,3], but strides {24,6,2} are not contiguous, and a strided
  // destination is refused.
  Tensor strided_destination = strided_view(target, {2, 4, 3}, {24, 6, 2});
  EXPECT_THAT([&] { permute_copy(rank3, strided_destination, three); }, Fails());

  // Squeezing the only axis of a [1] tensor gives rank 0, which permute_copy reports as an
  // unreachable case.
  Tensor rank0 = Tensor::borrow(buffer.data(), 1, {1});
  squeeze(rank0, 0);
  ASSERT_EQ(rank0.rank(), 0u);
  EXPECT_THAT([&] { permute_copy(rank0, out3, three); },
              FailsWith("internal error: entered unreachable code: ndim must be between 1 and 4"));
}

}  // namespace
}  // namespace nuv
