#pragma once

#include <array>
#include <cstddef>

namespace nuv {

// Two sizes in file order; for kernels and pooled extents the extent along the third
// axis of the four-axis activation first, then along the fourth.
using SizePair = std::array<std::size_t, 2>;

}  // namespace nuv
