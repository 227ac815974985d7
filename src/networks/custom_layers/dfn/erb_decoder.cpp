/*
 * Builds and runs the ERB decoder. The GRU's output is laid out like the coarsest level. Then,
 * from e3 down to e0, each level passes through a 1×1 skip block, is summed with the running
 * result and is fed to the next convolution stage, ending in the mask block. The members are
 * constructed in declaration order, so the first missing record raises its fatal error.
 */
#include "networks/custom_layers/dfn/erb_decoder.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/add.h"
#include "tensor_engine/tensor/ops/permute.h"
#include "tensor_engine/tensor/ops/reshape.h"

namespace nuv {

namespace {

// One frame of e3 holds C channels × E/4 bins, so the GRU's output width E·C/4 fills exactly one
// coarsest-level frame.
SqueezedGruConfig decoder_gru_config(const ErbDecoderSettings& s) {
  return dfn_gru_config(s.gru_layers, s.linear_groups, s.embedding_size, s.embedding_size,
                        s.erb_bands * s.channels / 4);
}

// Skip blocks are 1×1 convolutions from C to C channels, so they change neither the time nor the
// band extent, and their output can be summed with the previous stage's result.
Conv2dNormAct skip_block(const ErbDecoderSettings& s, const Conv2dNormActParams& params) {
  return Conv2dNormAct(dfn_block_config({1, 1}, s.channels, s.channels, 1, true, 0, s.separable), params);
}

// The frequency-doubling block: padding (⌊(kf−1)/2⌋, rest, kt−1, 0), a convolution to
// 2C channels (depthwise, then 1×1, when separable), batch normalisation over 2C,
// ReLU, then the sub-pixel rearrangement back to C channels and twice the bins.
Conv2dNormActPixelShuffle upsampling_block(const ErbDecoderSettings& s, const Conv2dNormActParams& params) {
  const auto [kt, kf] = s.kernel;
  const std::size_t c = s.channels;
  Padding padding;
  // The frequency padding splits kf − 1 with the smaller half on the left; kf = 4 gives left 1 and
  // right 2. The time padding is kt − 1, all on the top side, with none at the bottom.
  padding.left = kf == 0 ? 0 : (kf - 1) / 2;
  padding.right = kf == 0 ? 0 : (kf - 1) - padding.left;
  padding.top = kt == 0 ? 0 : kt - 1;
  Conv2dSettings conv;
  conv.kernel_size = s.kernel;
  conv.in_channels = c;
  std::optional<Conv2d> pointwise;
  // In the separable form, the depthwise step keeps C channels and the 1×1 pointwise layer does
  // the widening to 2C. A single channel uses the plain grouping mode.
  if (s.separable) {
    conv.out_channels = c;
    conv.groups = c;
    conv.group_mode = c == 1 ? Conv2dGroupMode::Plain : Conv2dGroupMode::Depthwise;
    if (!params.separable) fatal("Conv2dNormAct is configured with a separable layer but no weights were provided");
    Conv2dSettings one_by_one;
    one_by_one.in_channels = c;
    one_by_one.out_channels = 2 * c;
    pointwise.emplace(*params.separable, one_by_one);
  } else {
    conv.out_channels = 2 * c;
  }
  if (!params.norm) fatal("Conv2dNormAct is configured with a norm layer but no weights were provided");
  // A pixel shuffle with factor 2 back to C channels turns the 2C channels into twice the bins.
  // level2 and then level1 therefore take E/4 bins to E.
  return Conv2dNormActPixelShuffle(padding, Conv2d(params.conv, conv), pointwise, BatchNorm2d(*params.norm, 2 * c), 2,
                                   c, Activation::ReLU);
}

}  // namespace

ErbDecoder::ErbDecoder(const ErbDecoderSettings& s, const ErbDecoderParams& params)
    : gru_(decoder_gru_config(s), params.gru),
      skip3_(skip_block(s, params.skip3)),
      skip2_(skip_block(s, params.skip2)),
      skip1_(skip_block(s, params.skip1)),
      skip0_(skip_block(s, params.skip0)),
      level3_(dfn_block_config(s.kernel, s.channels, s.channels, 1, true, 0, s.separable), params.level3),
      level1_(upsampling_block(s, params.level1)),
      level2_(upsampling_block(s, params.level2)),
      mask_(dfn_block_config(s.kernel, s.channels, 1, 1, true, 0, s.separable, s.mask_activation), params.mask) {}

Tensor ErbDecoder::forward(Arenas& arenas, const Tensor& embedding, const std::array<Tensor, 4>& levels) {
  const Tensor& e3 = levels[3];
  if (e3.rank() != 4) fatal("Unexpected input shape");

  // The GRU's output per frame holds the coarsest level's bins × channels, bin-major.
  Tensor z = gru_.forward(arenas, embedding.view());
  // The last extent is inferred, giving [1, T, E3, C] from the GRU's flat per-frame vector. The
  // permute then moves channels first to match e3.
  reshape(z, {static_cast<std::int64_t>(e3.extent(0)), static_cast<std::int64_t>(e3.extent(2)),
              static_cast<std::int64_t>(e3.extent(3)), -1});
  Tensor coarsest = permute(z, arenas, {0, 3, 1, 2});  // [1, C, T, E3]
  // Each intermediate is released as soon as it has been consumed, so its memory is back before
  // the next block runs.
  z.release();

  Tensor x = skip3_.forward(arenas, e3.view());
  // add_assign needs the skip result and the GRU path to have the same shape, [1, C, T, E3].
  add_assign(x, coarsest);
  coarsest.release();
  Tensor d = level3_.forward(arenas, std::move(x));

  // level3 keeps the bin count, so e2 must have as many bins as e3 for this sum.
  x = skip2_.forward(arenas, levels[2].view());
  add_assign(x, d);
  d.release();
  d = level2_.forward(arenas, std::move(x));

  x = skip1_.forward(arenas, levels[1].view());
  add_assign(x, d);
  d.release();
  d = level1_.forward(arenas, std::move(x));

  // After level2 and level1 have each doubled the bins, d has E bins, which matches e0.
  x = skip0_.forward(arenas, levels[0].view());
  add_assign(x, d);
  d.release();
  return mask_.forward(arenas, std::move(x));
}

}  // namespace nuv
