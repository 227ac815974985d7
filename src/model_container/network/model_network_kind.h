#pragma once

#include <cstdint>

namespace nuv {

// The network architectures, numbered as stored in model files.
enum class ModelNetworkKind : std::uint32_t {
  SorvantCrnn = 0,
  Passthrough = 1,
  Dfn = 2,
  DfnVad = 3,
  FastEnhancer = 4,
  LumeqUnet = 5,
  TitaNet = 6,
};
inline constexpr std::uint32_t kModelNetworkVariantCount = 7;

}  // namespace nuv
