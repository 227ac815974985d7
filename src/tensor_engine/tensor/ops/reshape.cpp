/*
 * Turns a four-entry target with at most one -1 wildcard into concrete extents. It resolves the
 * wildcard from the tensor's element count and requires the resulting product to equal that count
 * exactly before handing the shape to assign_contiguous_shape.
 */
#include "tensor_engine/tensor/ops/reshape.h"

#include <optional>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

void reshape(Tensor& tensor, const std::array<std::int64_t, 4>& target) {
  Dims4 dims{};
  std::optional<std::size_t> wildcard;
  // The scan runs from the last entry, so with two wildcards the error is raised at the earlier
  // one. A wildcard slot holds 1 until it is resolved, which keeps it out of the known product.
  for (std::size_t k = kMaxRank; k-- > 0;) {
    const std::int64_t entry = target[k];
    if (entry >= 0) {
      dims[k] = static_cast<std::size_t>(entry);
    } else if (entry == -1) {
      if (wildcard) fatal("Cannot have multiple wildcards in reshape");
      wildcard = k;
      dims[k] = 1;
    } else {
      fatal("Invalid reshape input");
    }
  }

  const std::size_t total = tensor.element_count();
  if (wildcard) {
    std::size_t known = 1;
    for (std::size_t k = 0; k < kMaxRank; ++k) {
      if (k != *wildcard) known = checked_mul(known, dims[k]);
    }
    if (known == 0) fatal("attempt to divide by zero");
    // Example: 24 elements and target [2, -1, 3, 4] give known = 24 and dims[1] = 1. With [5, -1,
    // 1, 1], 24 / 5 truncates to 4, and the product check below then fails.
    dims[*wildcard] = total / known;
  }
  std::size_t product = 1;
  for (const std::size_t extent : dims) {
    // An empty result means the product overflowed; it is reported as the same mismatch error.
    const auto next = mul_sizes(product, extent);
    if (!next) fatal("reshape target does not match the element count");
    product = *next;
  }
  if (product != total) fatal("reshape target does not match the element count");
  tensor.assign_contiguous_shape(4, dims);
}

}  // namespace nuv
