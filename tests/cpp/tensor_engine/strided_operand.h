#pragma once

// A matrix operand of the products, laid out by explicit row and column strides in a
// buffer of its own, for checking them on every layout the engine hands them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tensor_engine/tensor/tensor.h"

namespace nuv::testing {

struct MatrixStrides {
  std::ptrdiff_t rs, cs;
};

// Memory layouts of an r × c operand, named by how they arise in the engine.
enum class Layout {
  RowMajor,      // (c, 1)
  ColMajor,      // (1, r)
  Transposed,    // a transposed view of a row-major matrix with padded rows: (1, r + 3)
  PaddedRows,    // a column slice of a wider row-major matrix: (c + 3, 1)
  General,       // no unit stride: (2, 2r + 1)
  ReversedRows,  // rows walked from the last one: (-c, 1)
  ReversedCols,  // columns walked from the last one: (c, -1)
};

inline const char* name(Layout layout) {
  switch (layout) {
    case Layout::RowMajor:
      return "row-major";
    case Layout::ColMajor:
      return "column-major";
    case Layout::Transposed:
      return "transposed";
    case Layout::PaddedRows:
      return "padded rows";
    case Layout::General:
      return "general strides";
    case Layout::ReversedRows:
      return "reversed rows";
    case Layout::ReversedCols:
      return "reversed columns";
  }
  return "?";
}

inline MatrixStrides strides_of(Layout layout, std::ptrdiff_t rows, std::ptrdiff_t cols) {
  switch (layout) {
    case Layout::RowMajor:
      return {cols, 1};
    case Layout::ColMajor:
      return {1, rows};
    case Layout::Transposed:
      return {1, rows + 3};
    case Layout::PaddedRows:
      return {cols + 3, 1};
    case Layout::General:
      return {2, 2 * rows + 1};
    case Layout::ReversedRows:
      return {-cols, 1};
    case Layout::ReversedCols:
      return {cols, -1};
  }
  return {0, 0};
}

// An operand in a buffer of its own, with NaN in every element the view does not reach,
// so a stray read shows up as NaN in the result and a stray write as a lost NaN.
class StridedOperand {
 public:
  StridedOperand(std::ptrdiff_t rows, std::ptrdiff_t cols, MatrixStrides strides)
      : rows_(rows), cols_(cols), s_(strides) {
    std::ptrdiff_t span = 1;
    if (rows > 0 && cols > 0) span += std::abs(s_.rs) * (rows - 1) + std::abs(s_.cs) * (cols - 1);
    origin_ = kGuard;
    if (rows > 0 && s_.rs < 0) origin_ += -s_.rs * (rows - 1);
    if (cols > 0 && s_.cs < 0) origin_ += -s_.cs * (cols - 1);
    buffer_.assign(static_cast<std::size_t>(kGuard + span + kGuard), std::numeric_limits<float>::quiet_NaN());
  }
  StridedOperand(std::ptrdiff_t rows, std::ptrdiff_t cols, Layout layout)
      : StridedOperand(rows, cols, strides_of(layout, rows, cols)) {}

  float* data() { return buffer_.data() + origin_; }
  MatrixStrides strides() const { return s_; }
  std::ptrdiff_t rs() const { return s_.rs; }
  std::ptrdiff_t cs() const { return s_.cs; }
  std::ptrdiff_t rows() const { return rows_; }
  std::ptrdiff_t cols() const { return cols_; }
  float& at(std::ptrdiff_t i, std::ptrdiff_t j) { return data()[i * s_.rs + j * s_.cs]; }
  const std::vector<float>& buffer() const { return buffer_; }

  // Values with varied magnitudes and signs, exactly representable, from a seed.
  void fill(std::uint32_t seed) {
    for (std::ptrdiff_t i = 0; i < rows_; ++i) {
      for (std::ptrdiff_t j = 0; j < cols_; ++j) {
        seed = seed * 1664525u + 1013904223u;
        at(i, j) = static_cast<float>(static_cast<int>(seed >> 20) - 2048) / 1024.0f;
      }
    }
  }

  // Buffer positions the view reaches.
  std::vector<bool> reached() {
    std::vector<bool> mask(buffer_.size(), false);
    for (std::ptrdiff_t i = 0; i < rows_; ++i) {
      for (std::ptrdiff_t j = 0; j < cols_; ++j) mask[static_cast<std::size_t>(&at(i, j) - buffer_.data())] = true;
    }
    return mask;
  }

  // A Borrowed rank-2 tensor over the view, reaching to the end of the buffer.
  // Only for non-negative strides: tensors have no others.
  Tensor tensor() {
    const std::size_t len = buffer_.size() - static_cast<std::size_t>(origin_);
    return Tensor::borrow_strided(data(), len, 2,
                                  Dims4{1, 1, static_cast<std::size_t>(rows_), static_cast<std::size_t>(cols_)},
                                  Strides4{0, 0, s_.rs, s_.cs});
  }

 private:
  // Elements of NaN before and after the view's reach.
  static constexpr std::ptrdiff_t kGuard = 8;

  std::ptrdiff_t rows_, cols_;
  MatrixStrides s_;
  std::ptrdiff_t origin_ = 0;
  std::vector<float> buffer_;
};

// Entry (i, j) of lhs · rhs summed in double precision, and the error a single-precision
// sum of its terms may carry: 2kε times the sum of their magnitudes.
struct ReferenceEntry {
  double value;
  double tolerance;
};

inline ReferenceEntry reference_entry(StridedOperand& lhs, StridedOperand& rhs, std::ptrdiff_t i, std::ptrdiff_t j) {
  double sum = 0.0, magnitude = 0.0;
  for (std::ptrdiff_t p = 0; p < lhs.cols(); ++p) {
    const double term = static_cast<double>(lhs.at(i, p)) * static_cast<double>(rhs.at(p, j));
    sum += term;
    magnitude += std::fabs(term);
  }
  return {sum, 2.0 * static_cast<double>(lhs.cols()) * std::numeric_limits<float>::epsilon() * magnitude};
}

}  // namespace nuv::testing
