/*
 * Lists window starts so that every window after the first lies wholly inside the samples.
 */
#include "client/file_analysis.h"

namespace nuv::client {

std::vector<std::size_t> analysis_window_starts(std::size_t count, std::uint64_t window, std::uint64_t step) {
  if (count <= window) return {0};
  // For example, with count 12, window 5 and step 3, last is (12 - 5) / 3 = 2, so the starts are
  // 0, 3 and 6.
  const std::uint64_t last = (count - window) / step;
  std::vector<std::size_t> starts;
  starts.reserve(last + 1);
  for (std::uint64_t k = 0; k <= last; ++k) starts.push_back(k * step);
  return starts;
}

}  // namespace nuv::client
