/*
 * Turns the NUV_NUM_RUNTIME_THREADS setting into a worker count. The parsed value becomes 1 when
 * it is zero, and is then capped by a limit that grows with the processor count.
 */
#include "python/runtime/thread_count.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "client/count_setting.h"

namespace nuv::python {

uint64_t parse_runtime_thread_count(std::optional<std::string_view> text) noexcept {
  const uint64_t value = client::parse_count_setting(text);
  return value == 0 ? 1 : value;
}

size_t runtime_thread_limit() noexcept {
  const size_t processors = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  // With 8 processors, 8 * 4 = 32, which is inside [16, 256]. With 2 it is 8, raised to 16; with
  // 100 it is 400, cut to 256. When the processor count is unknown (0), it becomes 1, giving 4,
  // then 16.
  return std::clamp<size_t>(processors * 4, 16, 256);
}

size_t runtime_threads_from_environment() noexcept {
  const char* value = std::getenv("NUV_NUM_RUNTIME_THREADS");
  const uint64_t requested =
      parse_runtime_thread_count(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
  return static_cast<size_t>(std::min<uint64_t>(requested, runtime_thread_limit()));
}

}  // namespace nuv::python
