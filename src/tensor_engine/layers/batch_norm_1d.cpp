#include "tensor_engine/layers/batch_norm_1d.h"

#include <utility>

#include "tensor_engine/fatal_error.h"

namespace nuv {

Tensor BatchNorm1d::forward(Arenas& arenas, Tensor input) const {
  const std::size_t rank = input.rank();
  if (rank != 2 && rank != 3) fatal("internal error: entered unreachable code: input rank is checked above");
  if (!input.is_contiguous()) fatal("BatchNorm1D input must be contiguous");
  const std::size_t batch = input.extent(0);
  const std::size_t channels = input.extent(1);
  const std::size_t length = rank == 3 ? input.extent(2) : 1;
  // [N, C] and [N, C, L] are the planes [N, C, 1, 1] and [N, C, 1, L].
  input.assign_contiguous_shape(4, Dims4{batch, channels, 1, length});
  Tensor output = planes_.forward(arenas, std::move(input));
  output.assign_contiguous_shape(rank, rank == 3 ? Dims4{1, batch, channels, length} : Dims4{1, 1, batch, channels});
  return output;
}

}  // namespace nuv
