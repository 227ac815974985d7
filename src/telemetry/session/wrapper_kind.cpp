/*
 * Holds one process-wide wrapper kind in an atomic, where all bits set means none is stored. The
 * first compare-exchange from that value wins, and readers see 0 until then.
 */
#include "telemetry/session/wrapper_kind.h"

#include <atomic>

namespace nuv::telemetry {
namespace {

constexpr std::uint32_t kUnset = 0xFFFF'FFFFu;
std::atomic<std::uint32_t> wrapper_kind{kUnset};

}  // namespace

void telemetry_set_wrapper_kind(SdkWrapperKind kind) noexcept {
  std::uint32_t expected = kUnset;
  wrapper_kind.compare_exchange_strong(expected, kind, std::memory_order_acq_rel, std::memory_order_acquire);
}

SdkWrapperKind telemetry_wrapper_kind() noexcept {
  const std::uint32_t kind = wrapper_kind.load(std::memory_order_acquire);
  return kind == kUnset ? 0 : kind;
}

}  // namespace nuv::telemetry
