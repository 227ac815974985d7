/*
 * Checks a DeepFilterNet-family network's settings against the model's transform, then derives
 * where the encoder's frames and the enhanced frame sit in the look-back window, along with the
 * spectrum scale. Every mismatch ends in fatal, with a message that starts with the network's
 * name. check_filterbank applies the same fail-at-build rule to the shape of a loaded filterbank.
 */
#include "networks/custom_layers/dfn/dfn_geometry.h"

#include <string>

#include "tensor_engine/fatal_error.h"

namespace nuv {

namespace {

std::string text(std::size_t value) { return std::to_string(value); }

}  // namespace

DfnGeometry dfn_geometry(std::string_view network, const DfnGeometrySettings& s, const StftConfig& transform) {
  const std::string name(network);
  // Zero is checked before the comparison so that a transform that also reports 0 is still
  // refused, and spectrum_scale below never divides by zero.
  if (s.fft_size == 0 || s.hop_size == 0) fatal(name + " settings need a non-zero fft_size and hop_size");
  if (s.fft_size != transform.fft_size || s.hop_size != transform.hop_size) {
    fatal(name + " settings do not fit the model's transform: fft_size " + text(s.fft_size) + " and hop_size " +
          text(s.hop_size) + " against " + text(transform.fft_size) + " and " + text(transform.hop_size));
  }
  const std::size_t bins = transform.bin_count();
  if (s.erb_bands == 0 || s.erb_bands % 4 != 0 || s.erb_bands > bins) {
    fatal(name + " erb_bands must be a multiple of 4 between 4 and the " + text(bins) + " bins; found " +
          text(s.erb_bands));
  }
  if (s.filter_bins == 0 || s.filter_bins > bins) {
    fatal(name + " filter_bins must lie between 1 and the " + text(bins) + " bins; found " + text(s.filter_bins));
  }
  const std::size_t frames = s.window_frames;
  const std::size_t lookahead = s.window_lookahead;
  if (frames == 0 || lookahead >= frames) {
    fatal(name + " window_lookahead must be below window_frames; found " + text(lookahead) + " and " + text(frames));
  }
  // end is the frame just past the encoder's inputs. For example, L = 10, A = 2, la = 1 give end =
  // 9. Because la ≤ A is required, end ≤ L, and kti ≤ end keeps the window start at or above 0.
  const std::size_t end = s.input_lookahead + frames - lookahead;
  if (s.input_lookahead > lookahead || s.input_time_kernel == 0 || s.input_time_kernel > end) {
    fatal(name + " feature window lies outside the look-back window: input_lookahead " + text(s.input_lookahead) +
          ", input kernel " + text(s.input_time_kernel) + " frames, window " + text(frames) + " frames with " +
          text(lookahead) + " ahead");
  }

  DfnGeometry geometry;
  geometry.bins = bins;
  geometry.erb_bands = s.erb_bands;
  geometry.filter_bins = s.filter_bins;
  geometry.window_frames = frames;
  geometry.feature_window = {end - s.input_time_kernel, end};
  // A < L has been checked, so this cannot wrap. With L = 10 and A = 2, the enhanced frame is
  // index 7.
  geometry.output_frame = frames - lookahead - 1;
  // Both factors become float before the product. For example, fft 960 and hop 480 give 960 /
  // 921600 ≈ 1.04e-3.
  const auto twice_hop = static_cast<float>(2 * s.hop_size);
  const auto fft = static_cast<float>(s.fft_size);
  geometry.spectrum_scale = twice_hop / (fft * fft);
  return geometry;
}

void check_filterbank(std::string_view name, const Tensor& tensor, std::size_t rows, std::size_t cols) {
  if (tensor.rank() != 2 || tensor.extent(0) != rows || tensor.extent(1) != cols) {
    std::string found;
    // Lists the found extents, comma-separated, for the message. A rank-0 tensor shows as [].
    for (std::size_t k = 0; k < tensor.rank(); ++k) found += (k == 0 ? "" : ", ") + text(tensor.extent(k));
    fatal(std::string(name) + " must be [" + text(rows) + ", " + text(cols) + "]; found [" + found + "]");
  }
}

}  // namespace nuv
