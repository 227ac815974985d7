#pragma once

#include <cstddef>

#include "model_container/records/linear_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// A linear layer: a view over a LinearParams record of the loaded model. The weight is
// the right operand of the product, an [in_features, out_features] matrix read with its
// own strides (the transpose of PyTorch's nn.Linear weight); the optional bias holds
// out_features values added to every output row. The layer owns nothing and must not
// outlive the record.
class LinearLayer {
 public:
  LinearLayer(const LinearParams& params, std::size_t in_features, std::size_t out_features) noexcept
      : weight_(&params.weight),
        bias_(params.bias ? &*params.bias : nullptr),
        in_features_(in_features),
        out_features_(out_features) {}

  // input · weight + bias over the last axis of an input of rank 2 to 4, in a new Heap
  // tensor of the input's leading extents followed by out_features. Consumes the input.
  //  - Rank 2: the input is the left operand with its own strides, never copied.
  //  - Rank 3 or 4: the leading axes are flattened into rows; the last extent must be
  //    in_features. A strided input is first copied to a contiguous Stack tensor, which
  //    goes back before the input is released, so the stack arena ends where it began.
  // The bias is read contiguously: its element buffer's first l values (l = the product
  // of its extents) are added to every whole chunk of l output elements.
  // Fatal: a rank of 0 or above 4 at once, rank 1 when the product is formed (after the
  // output was allocated), a last extent other than in_features, an empty bias
  // ("chunk size must be non-zero"), operands that do not fit the weight, an exhausted
  // heap or stack arena.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] const Tensor& weight() const noexcept { return *weight_; }
  // nullptr for a layer without bias.
  [[nodiscard]] const Tensor* bias() const noexcept { return bias_; }
  [[nodiscard]] std::size_t in_features() const noexcept { return in_features_; }
  [[nodiscard]] std::size_t out_features() const noexcept { return out_features_; }

 private:
  const Tensor* weight_;
  const Tensor* bias_;
  std::size_t in_features_;
  std::size_t out_features_;
};

// output = input · weight, plus bias(c) added to every element of output column c when a
// bias is given (nullptr: none). The input must have rank 2 ("{rank}-dimensional inputs
// are not supported" otherwise); it is consumed. The output is written (never read before
// the product) and stays with the caller. bias(c) is the bias element at c times the
// bias's last stride; every position is checked against its tensor's len.
void linear_into(const Tensor& weight, const Tensor* bias, Tensor input, Tensor& output);

}  // namespace nuv
