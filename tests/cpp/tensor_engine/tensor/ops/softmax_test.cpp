/*
 * Compares in-place softmax over the last axis with torch.softmax. Every case is sent to a single
 * run_torch call as inputs x0, x1 and so on, with a snippet that produces y0, y1 and so on, and
 * each result must match within kTolerance. Further tests cover a strided transposed view, whose
 * spare columns must stay unchanged, and the empty and rank-zero cases.
 */
#include "tensor_engine/tensor/ops/softmax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/special_floats.h"
#include "support/torch_reference.h"
#include "tensor_engine/element_loop.h"
#include "tensor_engine/reference_comparison.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {
namespace {

using nuv::testing::expect_close;
using nuv::testing::logical_values;
using nuv::testing::normal_values;
using nuv::testing::run_torch;
using nuv::testing::strided_view;
using nuv::testing::TorchArray;

using nuv::testing::kNaN;
using nuv::testing::kInf;
constexpr float kTolerance = 1e-6f;

TEST(Softmax, MatchesPyTorchOverTheLastAxis) {
  NUV_REQUIRE_TORCH();
  struct Case {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
  };
  std::vector<float> with_nan = normal_values(8, 2.0f, 0.0f, 3);
  // Index 2 lies in the first row of the [2,4] case, so the second row must still match the
  // reference.
  with_nan[2] = kNaN;
  const std::vector<Case> cases = {
      {"random [5, 9]", {5, 9}, normal_values(45, 3.0f, 0.0f, 1)},
      {"random rank 4", {2, 3, 4, 7}, normal_values(168, 2.0f, 0.0f, 2)},
      {"offset +1000", {5, 9}, normal_values(45, 3.0f, 1000.0f, 1)},
      {"offset -1000", {5, 9}, normal_values(45, 3.0f, -1000.0f, 1)},
      {"wide spread underflows", {2, 4}, {0.0f, 90.0f, -90.0f, 1.0f, -200.0f, 300.0f, 299.5f, 0.0f}},
      {"NaN poisons its own row only", {2, 4}, with_nan},
      {"minus infinity weighs nothing", {1, 4}, {0.0f, -kInf, 1.0f, 2.0f}},
      {"one element per row", {4, 1}, {0.0f, -5.0f, 3e38f, -3e38f}},
      {"two zeros", {1, 2}, {0.0f, 0.0f}},
      {"rank 1", {7}, normal_values(7, 1.0f, 0.0f, 4)},
  };
  // All cases go into one snippet, so the reference is computed in one run for the whole table.
  std::map<std::string, TorchArray> inputs;
  std::string snippet;
  std::vector<std::string> outputs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string x = "x" + std::to_string(i);
    const std::string y = "y" + std::to_string(i);
    inputs[x] = {cases[i].shape, cases[i].values};
    snippet += y + " = torch.softmax(" + x + ", dim=-1)\n";
    outputs.push_back(y);
  }
  const auto reference = run_torch(inputs, snippet, outputs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // softmax works in place through a borrowed tensor, so it runs on a copy of the case values.
    std::vector<float> values = cases[i].values;
    std::vector<std::size_t> extents(cases[i].shape.begin(), cases[i].shape.end());
    Tensor t = Tensor::borrow(values.data(), values.size(), extents);
    softmax(t);
    expect_close(values, reference.at("y" + std::to_string(i)).values, kTolerance);
  }
}

TEST(Softmax, StridedViewIsNormalisedAlongItsOwnLastAxis) {
  NUV_REQUIRE_TORCH();
  // The [9, 5] transpose of a [5, 9] matrix, with a spare column on each side.
  const std::vector<float> matrix = normal_values(45, 3.0f, 0.0f, 5);
  std::vector<float> buffer(5 * 11, 123.0f);
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 9; ++c) buffer[r * 11 + c + 1] = matrix[r * 9 + c];
  }
  // Element (i,j) of the view sits at 1 + i + 11j, which holds matrix[j*9 + i]. The view is
  // therefore the transpose, and each row of 5 is one original column.
  Tensor view = strided_view(buffer, {9, 5}, {1, 11}, 1);
  softmax(view);
  const auto reference = run_torch({{"x", {{5, 9}, matrix}}}, "y = torch.softmax(x.t(), dim=-1)", {"y"});
  expect_close(logical_values(view), reference.at("y").values, kTolerance);
  // Columns 0 and 10 of each buffer row lie outside the view and must still hold the 123 sentinel.
  for (std::size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(buffer[r * 11], 123.0f);
    EXPECT_EQ(buffer[r * 11 + 10], 123.0f);
  }
}

TEST(Softmax, EmptyAndRankZeroTensors) {
  // Null data with a zero extent must be accepted without touching anything.
  Tensor empty = Tensor::borrow(nullptr, 0, {3, 0});
  softmax(empty);
  std::vector<float> single{42.0f};
  Tensor scalar = Tensor::borrow(single.data(), 1, {1});
  squeeze(scalar, 0);
  ASSERT_EQ(scalar.rank(), 0u);
  softmax(scalar);
  // The softmax of a single value is 1, whatever that value is, here 42.
  EXPECT_EQ(single[0], 1.0f);
}

}  // namespace
}  // namespace nuv
