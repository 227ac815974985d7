#pragma once

#include <cstddef>
#include <optional>

#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/size_pair.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/ops/pad.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The settings of a convolution block, filled by its owner from the network's
// configuration. Tensors are [N, C, T, F]: time is the convolution's height, frequency
// its width.
struct Conv2dNormActConfig {
  SizePair kernel_size{1, 1};  // [time, frequency] = (kt, kf)
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;
  std::size_t lookahead = 0;             // zero frames after the window, with pad_time
  std::size_t fstride = 1;               // frequency stride; the time stride is 1
  std::size_t dilation = 1;              // frequency dilation; the time dilation is 1
  std::optional<Activation> activation;  // applied last; absent: none
  bool pad_frequency = false;            // "same" padding along frequency
  bool pad_time = false;                 // causal zero padding along time
  bool separable = false;                // a grouped convolution followed by a 1×1 convolution
  bool norm = false;                     // batch normalisation after the convolution(s)
};

// Optional zero padding, a 2-D convolution, an optional 1×1 convolution, an optional
// batch normalisation and an optional activation: the convolution block of the
// enhancement and voice-activity networks. A set of views over a Conv2dNormActParams
// record, which must outlive the block.
//
// Built from the config:
//  - Frequency: with pad_frequency, p = (kf − 1)·dilation. An even p is left to the
//    convolution (p/2 on each side, no copy); an odd p is padded explicitly, ⌊p/2⌋ left
//    and the extra bin right, and the convolution pads nothing.
//  - Time: with pad_time, kt − 1 − lookahead frames before and lookahead after,
//    explicitly; the convolution never pads time.
//  - Groups: without separable, or when gcd(in, out) = 1, one Plain convolution. Otherwise
//    g = gcd(in, out) groups, Depthwise when g = in, else PerGroup; a kernel other than 1×1
//    is followed by a 1×1 out → out Plain convolution from the record's separable weight.
//  - The convolution: stride [1, fstride], dilation [1, dilation]; with norm a
//    BatchNorm2d over out_channels, eps 1e-5.
class Conv2dNormAct {
 public:
  // Fatal: "Conv2dNormAct is configured with a norm layer but no weights were provided",
  // "Conv2dNormAct is configured with a separable layer but no weights were provided", and
  // padding that would come out negative (pad_time with kt − 1 < lookahead, pad_frequency
  // with kf = 0).
  Conv2dNormAct(const Conv2dNormActConfig& config, const Conv2dNormActParams& params);

  // [C, T, F] or [N, C, T, F] in (rank 4 when the block normalises), consumed; the block's
  // output [N, out_channels, T', F'] (rank of the convolution's output) in the heap arena:
  //   T' = T + top + bottom − kt + 1,
  //   F' = ⌊(F + left + right + 2·pw − dilation·(kf − 1) − 1) / fstride⌋ + 1.
  // The explicit padding is a stack copy, released before return; the normalisation and
  // the activation work in place on the block's own output.
  // Fatal: the convolution's and the normalisation's errors (a zero fstride and a kernel
  // larger than the padded input fail before anything is allocated), and
  // "LeakyReLU activation is not supported in Conv2dNormAct" when the activation is reached.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  // Present when any of its four sides is non-zero.
  [[nodiscard]] const std::optional<Padding>& padding() const noexcept { return padding_; }
  [[nodiscard]] const Conv2d& conv() const noexcept { return conv_; }
  [[nodiscard]] const std::optional<Conv2d>& pointwise() const noexcept { return pointwise_; }
  [[nodiscard]] const std::optional<BatchNorm2d>& norm() const noexcept { return norm_; }
  [[nodiscard]] std::optional<Activation> activation() const noexcept { return activation_; }

 private:
  std::optional<Padding> padding_;
  Conv2d conv_;
  std::optional<Conv2d> pointwise_;
  std::optional<BatchNorm2d> norm_;
  std::optional<Activation> activation_;
};

}  // namespace nuv
