#pragma once

#include <algorithm>
#include <cstddef>

namespace nuv {

// The output positions [lo, hi) of one axis whose tap lies inside the input, for
// `outputs` positions at stride `stride` (≥ 1), the tap `offset` (k·d) into the padded
// axis, `padding` zeros before an input of `extent` elements: position x reads padded
// element x·stride + offset, which is input element x·stride + offset − padding when
// that lies in [0, extent). Positions before lo and from hi on read the padding.
struct TapRange {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

inline TapRange tap_range(std::size_t outputs, std::size_t stride, std::size_t offset, std::size_t padding,
                          std::size_t extent) {
  // The first x with x·stride + offset ≥ bound.
  const auto first_reaching = [&](std::size_t bound) -> std::size_t {
    return offset >= bound ? 0 : (bound - offset + stride - 1) / stride;
  };
  const std::size_t lo = std::min(first_reaching(padding), outputs);
  const std::size_t hi = std::max(lo, std::min(first_reaching(padding + extent), outputs));
  return {lo, hi};
}

// tap_range of every kernel column kx (offset kx·dw) of one axis, computed once per call:
// the ranges are the same for every row and channel. Kernels wider than the cache compute
// the rest on demand.
class ColumnRanges {
 public:
  static constexpr std::size_t kCached = 16;

  ColumnRanges(std::size_t outputs, std::size_t stride, std::size_t dilation, std::size_t padding, std::size_t extent,
               std::size_t kernel)
      : outputs_(outputs), stride_(stride), dilation_(dilation), padding_(padding), extent_(extent) {
    for (std::size_t k = 0; k < std::min(kernel, kCached); ++k) {
      cached_[k] = tap_range(outputs, stride, k * dilation, padding, extent);
    }
  }

  TapRange operator[](std::size_t k) const {
    return k < kCached ? cached_[k] : tap_range(outputs_, stride_, k * dilation_, padding_, extent_);
  }

 private:
  std::size_t outputs_, stride_, dilation_, padding_, extent_;
  TapRange cached_[kCached] = {};
};

}  // namespace nuv
