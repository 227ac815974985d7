/*
 * Builds and runs the U-Net encoder stage. create fills one Conv2dSettings and copies it for the
 * second convolution. forward chains two passes of convolution, normalisation and LeakyReLU, and
 * each normalisation and activation overwrites the fresh output of its convolution.
 */
#include "networks/custom_layers/common/unet_encoder_stage.h"

#include <utility>

#include "tensor_engine/tensor/ops/math.h"

namespace nuv {

UnetEncoderStage UnetEncoderStage::create(const UnetEncoderStageParams& params, std::size_t in_channels,
                                          std::size_t out_channels, SizePair kernel_size, SizePair padding) {
  Conv2dSettings first;
  first.in_channels = in_channels;
  first.out_channels = out_channels;
  first.kernel_size = kernel_size;
  first.padding = padding;
  // The copy keeps the kernel, padding and every other field the same for both convolutions. Only
  // in_channels changes, because conv2 reads conv1's out_channels.
  Conv2dSettings second = first;
  second.in_channels = out_channels;
  return UnetEncoderStage(Conv2d(params.conv1, first), BatchNorm2d(params.norm1, out_channels, 1e-5f),
                          Conv2d(params.conv2, second), BatchNorm2d(params.norm2, out_channels, 1e-5f));
}

Tensor UnetEncoderStage::forward(Arenas& arenas, Tensor input) const {
  Tensor x = conv1_.forward(arenas, std::move(input));
  norm1_.forward_in_place(x);
  leaky_relu_in_place(x);
  // x is moved, so conv2 consumes conv1's output just as conv1 consumed the input.
  Tensor y = conv2_.forward(arenas, std::move(x));
  norm2_.forward_in_place(y);
  leaky_relu_in_place(y);
  return y;
}

}  // namespace nuv
