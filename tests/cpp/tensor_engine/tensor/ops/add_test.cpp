/*
 * Checks add_assign, which adds an addend into a target element by element. For each pairing of
 * contiguous and strided layouts, the result is compared by logical index against a saved copy of
 * the target. A tensor may be added to its own view, shapes that differ fail before any element is
 * written, and a leading extent of 1 is accepted as the same shape.
 */
#include "tensor_engine/tensor/ops/add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::counting;
using nuv::testing::Fails;
using nuv::testing::for_each_index;
using nuv::testing::Index;
using nuv::testing::strided_view;
using nuv::testing::value_at;

TEST(AddAssign, AddsByLogicalIndexOnEveryLayout) {
  struct Case {
    std::string name;
    std::vector<std::size_t> extents;
    std::vector<std::ptrdiff_t> target_strides;  // empty: contiguous
    std::vector<std::ptrdiff_t> addend_strides;
  };
  // Strides {1, 4} on extents [4, 5] walk the buffer column by column, so logical order differs
  // from memory order.
  const Case cases[] = {
      {"contiguous [4, 5]", {4, 5}, {}, {}},
      {"contiguous, odd length 37", {37}, {}, {}},
      {"into a transposed view", {4, 5}, {1, 4}, {}},
      {"from a transposed view", {4, 5}, {}, {1, 4}},
      {"both strided", {2, 3, 4}, {1, 2, 6}, {12, 1, 3}},
      {"no elements", {0, 5}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = nuv::element_count(c.extents);
    std::vector<float> target_values = counting(n);
    std::vector<float> addend_values = counting(n);
    // Making the addend 100 times the target keeps each sum distinct from either input.
    for (float& v : addend_values) v *= 100.0f;
    Tensor target = c.target_strides.empty() ? Tensor::borrow(target_values.data(), n, c.extents)
                                             : strided_view(target_values, c.extents, c.target_strides);
    const Tensor addend = c.addend_strides.empty() ? Tensor::borrow(addend_values.data(), n, c.extents)
                                                   : strided_view(addend_values, c.extents, c.addend_strides);
    // before copies the target's buffer and is viewed with the same layout, so original gives each
    // element's value from before the add.
    std::vector<float> before = target_values;
    const Tensor original = c.target_strides.empty() ? Tensor::borrow(before.data(), n, c.extents)
                                                     : strided_view(before, c.extents, c.target_strides);
    add_assign(target, addend);
    std::size_t mismatches = 0;
    for_each_index(target.shape(), [&](const Index& index) {
      // A bool adds as 0 or 1, so mismatches are counted and reported once instead of once per
      // element.
      mismatches += value_at(target, index) != value_at(original, index) + value_at(addend, index);
    });
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(AddAssign, ATensorAddedToItselfDoubles) {
  std::vector<float> values = counting(19);
  Tensor t = Tensor::borrow(values.data(), 19, {19});
  // Target and addend share memory; each element must end as 2(i + 1), so element 0 goes from 1 to
  // 2.
  add_assign(t, t.view());
  for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(values[i], 2.0f * static_cast<float>(i + 1));
}

TEST(AddAssign, ShapesThatDifferFailWithoutAddingAnything) {
  struct Case {
    std::vector<std::size_t> target, addend;
  };
  const Case cases[] = {
      {{4, 5}, {5, 4}}, {{4, 5}, {20}}, {{2, 3}, {2, 4}}, {{2, 4}, {2, 3}}, {{3}, {0}}, {{1, 2, 3}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<float> target_values(24, 1.0f);
    std::vector<float> addend_values(24, 5.0f);
    Tensor target = Tensor::borrow(target_values.data(), 24, c.target);
    const Tensor addend = Tensor::borrow(addend_values.data(), 24, c.addend);
    EXPECT_THAT([&] { add_assign(target, addend); }, Fails()) << ::testing::PrintToString(c.addend);
    // The target is still all ones, so the shape check happens before any write.
    EXPECT_EQ(target_values, std::vector<float>(24, 1.0f));
  }
  // A leading extent of 1 is not a different shape.
  std::vector<float> a(6, 1.0f);
  std::vector<float> b(6, 2.0f);
  Tensor target = Tensor::borrow(a.data(), 6, {1, 2, 3});
  // Shape {2, 3} is treated as matching {1, 2, 3}; each element becomes 1 + 2 = 3.
  add_assign(target, Tensor::borrow(b.data(), 6, {2, 3}));
  EXPECT_EQ(a, std::vector<float>(6, 3.0f));
}

}  // namespace
}  // namespace nuv
