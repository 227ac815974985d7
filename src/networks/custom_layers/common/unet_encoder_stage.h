#pragma once

#include <cstddef>
#include <utility>

#include "model_container/records/size_pair.h"
#include "model_container/records/unet_encoder_stage_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The double convolution of the U-Net analysis encoder (also its bottleneck):
// conv1, norm1, LeakyReLU(0.01), conv2, norm2, LeakyReLU(0.01). No explicit padding, no
// separable path, no choice of activation. Views over the loaded model.
class UnetEncoderStage {
 public:
  UnetEncoderStage(const Conv2d& conv1, BatchNorm2d norm1, const Conv2d& conv2, BatchNorm2d norm2) noexcept
      : conv1_(conv1), norm1_(std::move(norm1)), conv2_(conv2), norm2_(std::move(norm2)) {}

  // The stage as the analysis network builds it from its record: conv1 in → out and
  // conv2 out → out, both with `kernel_size` and symmetric `padding` ([height, width]),
  // unit stride and dilation, groups 1, Plain, the record's optional biases; both
  // normalisations over `out_channels` features with eps 1e-5.
  static UnetEncoderStage create(const UnetEncoderStageParams& params, std::size_t in_channels,
                                 std::size_t out_channels, SizePair kernel_size, SizePair padding);

  // [N, C, H, W] in, consumed; the second normalisation's output after its LeakyReLU, in
  // the heap arena. The normalisations and activations work in place on the
  // convolutions' outputs. Fatal: the convolutions' and normalisations' errors.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] const Conv2d& conv1() const noexcept { return conv1_; }
  [[nodiscard]] const BatchNorm2d& norm1() const noexcept { return norm1_; }
  [[nodiscard]] const Conv2d& conv2() const noexcept { return conv2_; }
  [[nodiscard]] const BatchNorm2d& norm2() const noexcept { return norm2_; }

 private:
  Conv2d conv1_;
  BatchNorm2d norm1_;
  Conv2d conv2_;
  BatchNorm2d norm2_;
};

}  // namespace nuv
