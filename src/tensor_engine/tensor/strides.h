#pragma once

#include <cstddef>

#include "tensor_engine/tensor/shape.h"

namespace nuv {

// Row-major strides over all four entries: [s1·s2·s3, s2·s3, s3, 1].
// Fatal when a product overflows.
Strides4 contiguous_strides(const Dims4& dims);

// The contiguity test of the engine's fast paths: the last `rank` strides equal
// the row-major strides of the shape. Leading entries beyond the rank are not compared.
bool is_contiguous(std::size_t rank, const Dims4& dims, const Strides4& strides);

// Whether the elements lie in row-major order without gaps, ignoring the strides
// of axes of extent 1 (they are never stepped along). Such a tensor may be given
// a new shape by rewriting its strides; any tensor without elements qualifies.
bool is_dense_row_major(std::size_t rank, const Dims4& dims, const Strides4& strides);

}  // namespace nuv
