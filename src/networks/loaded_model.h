#pragma once

#include <cstdint>
#include <memory>
#include <variant>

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

// Passthrough: no network at all.
struct NoNetwork {
  static constexpr LoadedModel kLoadedModel = LoadedModel::Passthrough;
};

// The network object a ModelStorage owns. A network type N is plugged in as the
// alternative std::unique_ptr<N>, where N declares
// `static constexpr LoadedModel kLoadedModel`, and its destructor releases the
// tensors it keeps between steps (recurrent state) into the arenas of the same
// storage. The networks are views over the DecodedModel's parameter tree, which
// outlives them.
using NetworkSlot = std::variant<NoNetwork>;

}  // namespace nuv
