#include "networks/custom_layers/common/conv2d_norm_act_epilogue.h"

namespace nuv {

std::optional<Conv2dEpilogue> folded_norm_act(const std::optional<BatchNorm2d>& norm,
                                              std::optional<Activation> activation, std::size_t channels,
                                              std::size_t rank) {
  Conv2dEpilogue epilogue;
  if (activation && *activation != Activation::Linear) {
    if (*activation != Activation::ReLU) return std::nullopt;
    epilogue.relu = true;
  }
  if (norm) {
    // The normalisation fails on any other rank, and on a channel its vectors lack.
    if (rank != 4) return std::nullopt;
    epilogue.scale_shift = norm->scale_shift(channels);
    if (epilogue.scale_shift == nullptr) return std::nullopt;
  }
  if (epilogue.scale_shift == nullptr && !epilogue.relu) return std::nullopt;
  return epilogue;
}

}  // namespace nuv
