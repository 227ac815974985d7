#pragma once

#include <cstdint>

namespace nuv {

// The kind of network a ModelStorage holds, numbered as the runners dispatch on it.
enum class LoadedModel : std::uint8_t {
  Dfn = 0,
  DfnVad = 1,
  FastEnhancer = 2,
  SorvantCrnn = 3,
  LumeqUnet = 4,
  TitaNet = 5,
  Passthrough = 6,
};

}  // namespace nuv
