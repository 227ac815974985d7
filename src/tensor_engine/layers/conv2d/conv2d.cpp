/*
 * Runs a two-dimensional convolution sample by sample through convolve_into, which picks one of
 * four paths. The direct frame kernel handles one output row or an unpadded unit-stride 1×1
 * kernel. Otherwise it multiplies by the input itself or by an im2col column matrix, whole or in
 * bands, or does one product per group, or calls the depthwise kernel. forward and forward_im2col
 * check the call once and allocate the heap output. Bias and epilogue follow the product, except
 * on the direct path, where the kernel applies them.
 */
#include "tensor_engine/layers/conv2d/conv2d.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/kernels/frame_convolution.h"
#include "tensor_engine/layers/conv2d/depthwise.h"
#include "tensor_engine/layers/conv2d/im2col.h"
#include "tensor_engine/layers/convolution_extent.h"
#include "tensor_engine/layers/float_lanes.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/matmul.h"
#include "tensor_engine/tensor/ops/unsqueeze.h"

namespace nuv {

namespace {

// The largest column band of a plain convolution: bigger column matrices are made
// and multiplied a band of output rows at a time.
constexpr std::size_t kColumnBandBytes = std::size_t{1} << 18;

void check_weight(const Tensor& weight, std::size_t rows, std::size_t cols) {
  if (weight.rank() != 2 || !weight.is_contiguous() || weight.extent(0) != rows || weight.extent(1) != cols) {
    fatal("Conv2D weight must be a contiguous [" + std::to_string(rows) + ", " + std::to_string(cols) + "] matrix");
  }
}

// A convolution the direct single-row kernel computes (kernels/frame_convolution.h),
// without a column matrix: one output row whose kernel rows all lie inside the input
// (the streaming case, where the kernel spans the frames it is given), or a 1×1 kernel
// at unit stride without padding, whose H·W positions form one long row. The kernel
// takes unit column dilation and column strides of 1 and 2.
bool computes_directly(const Conv2dSettings& s, SizePair extents) {
  // A 1×1 kernel needs no column matrix either way; over eight positions or fewer the
  // platform product of the input as it stands measured faster, unless the kernel pairs
  // kernel columns there.
  if (s.kernel_size == SizePair{1, 1} && s.stride == SizePair{1, 1} && s.padding == SizePair{0, 0}) {
    // For a 1×1 kernel at unit stride without padding, the input extents equal the output extents.
    // A 2 × 4 map gives 8 positions and goes to the matrix product unless the kernel pairs narrow
    // rows.
    const std::size_t positions = extents[0] * extents[1];
    // positions > 0 keeps an empty map away from the direct kernel even when it pairs narrow rows.
    return positions > 8 || (positions > 0 && kernels::convolve_frame_pairs_narrow_rows(default_layer_kernel()));
  }
  // Apart from the 1×1 case, the direct kernel needs one output row, no row padding, unit column
  // dilation and a column stride of 1 or 2.
  return extents[0] == 1 && s.padding[0] == 0 && s.dilation[1] == 1 && (s.stride[1] == 1 || s.stride[1] == 2);
}

// A contiguous Borrowed [rows, cols] view over the first rows·cols elements of a tensor.
Tensor matrix_view(const Tensor& tensor, std::size_t rows, std::size_t cols) {
  // Borrow takes a mutable pointer, but every use here is as the right-hand operand of matmul,
  // which only reads it.
  return Tensor::borrow(const_cast<float*>(tensor.data()), tensor.len(), {rows, cols});
}

}  // namespace

SizePair Conv2d::output_extents(std::size_t height, std::size_t width) const {
  const Conv2dSettings& s = settings_;
  // Both strides are checked before either axis divides by its stride.
  if (s.stride[0] == 0 || s.stride[1] == 0) fatal("attempt to divide by zero");
  return {convolution_output_extent("Conv2D", height, s.padding[0], s.kernel_size[0], s.dilation[0], s.stride[0]),
          convolution_output_extent("Conv2D", width, s.padding[1], s.kernel_size[1], s.dilation[1], s.stride[1])};
}

void Conv2d::check_call(const Tensor& input, SizePair extents) const {
  const Conv2dSettings& s = settings_;
  if (!input.is_contiguous()) fatal("Conv2D input must be contiguous");
  const std::size_t rank = input.rank();
  const std::size_t channels = input.extent(rank - 3);
  // The geometry is checked on the last two extents, so the same check serves [C, H, W] and [N, C,
  // H, W].
  check_kernel_geometry(input.extent(rank - 2), input.extent(rank - 1),
                        Im2colGeometry{s.kernel_size, s.stride, s.padding, s.dilation, extents});
  if (channels != s.in_channels) {
    fatal("Conv2D expects " + std::to_string(s.in_channels) + " input channels, got " + std::to_string(channels));
  }
  // The checked product also covers the unchecked kh·kw in convolve_into, which runs only after
  // this check.
  const std::size_t taps = checked_mul(s.kernel_size[0], s.kernel_size[1]);
  switch (s.group_mode) {
    case Conv2dGroupMode::Plain:
      check_weight(*weight_, s.out_channels, checked_mul(channels, taps));
      break;
    case Conv2dGroupMode::PerGroup:
      if (s.groups == 0) fatal("attempt to divide by zero");
      if (channels % s.groups != 0 || s.out_channels % s.groups != 0) {
        fatal("Conv2D groups must divide in_channels and out_channels");
      }
      check_weight(*weight_, s.out_channels, checked_mul(channels / s.groups, taps));
      break;
    // Each depthwise output reads one channel, so a weight row holds only the kernel taps. Outputs
    // are spread over channels in equal numbers: 3 channels and 6 outputs give 2 outputs per
    // channel.
    case Conv2dGroupMode::Depthwise:
      if (channels == 0) fatal("attempt to divide by zero");
      if (s.out_channels % channels != 0) fatal("depthwise Conv2D needs out_channels to be a multiple of in_channels");
      check_weight(*weight_, s.out_channels, taps);
      break;
    // Reached only by a group_mode value outside the three named modes.
    default:
      fatal("unknown Conv2D group mode");
  }
  if (bias_ != nullptr && !bias_->is_contiguous()) fatal("Conv2D bias must be contiguous");
}

Tensor Conv2d::forward(Arenas& arenas, Tensor input, const Conv2dEpilogue& epilogue) const {
  const std::size_t rank = input.rank();
  if (rank != 3 && rank != 4) fatal("Conv2D only works for 3D and 4D inputs");
  const auto [oh, ow] = output_extents(input.extent(rank - 2), input.extent(rank - 1));
  // A rank-3 input is one sample, and forward_im2col checks the call itself.
  if (rank == 3) return forward_im2col(arenas, std::move(input), oh, ow, epilogue);

  const std::size_t batch = input.extent(0);
  const std::size_t channels = input.extent(1);
  const std::size_t height = input.extent(2);
  const std::size_t width = input.extent(3);
  check_call(input, {oh, ow});
  // A single sample is borrowed as [C, H, W] and run through forward_im2col, whose [out, oh, ow]
  // result gains a leading axis of 1. The input is released only after that output is complete.
  if (batch == 1) {
    Tensor sample = Tensor::borrow(input.data(), input.len(), {channels, height, width});
    Tensor output = forward_im2col(arenas, std::move(sample), oh, ow, epilogue);
    unsqueeze(output, 0);
    input.release();
    return output;
  }

  // One heap output for the whole batch; each sample's rows are written straight into their part
  // of it.
  Tensor output = arenas.heap().alloc_tensor({batch, settings_.out_channels, oh, ow});
  const std::size_t sample_len = checked_mul(checked_mul(channels, height), width);
  const std::size_t out_len = checked_mul(checked_mul(settings_.out_channels, oh), ow);
  const std::size_t positions = checked_mul(oh, ow);
  for (std::size_t n = 0; n < batch; ++n) {
    // For the contiguous input, stride(0) is C·H·W. check_range makes a sample beyond the input's
    // storage fatal instead of being read.
    const std::size_t first = n * static_cast<std::size_t>(input.stride(0));
    check_range(first, sample_len, input.len());
    check_range(n * out_len, out_len, output.len());
    const Tensor sample = Tensor::borrow(input.data() + first, input.len() - first, {channels, height, width});
    // Sample n's output viewed as the [out, oh·ow] matrix that convolve_into fills.
    Tensor rows =
        Tensor::borrow(output.data() + n * out_len, output.len() - n * out_len, {settings_.out_channels, positions});
    convolve_into(arenas, sample, {oh, ow}, rows, epilogue);
  }
  input.release();
  return output;
}

Tensor Conv2d::forward_im2col(Arenas& arenas, Tensor input, std::size_t oh, std::size_t ow,
                              const Conv2dEpilogue& epilogue) const {
  if (input.rank() != 3) index_error(input.rank(), 3);
  check_call(input, {oh, ow});
  // Allocating the output as the [out, oh·ow] matrix lets the product write its rows directly. The
  // shape is then reassigned to [out, oh, ow] over the same data.
  Tensor output = arenas.heap().alloc_tensor({settings_.out_channels, checked_mul(oh, ow)});
  convolve_into(arenas, input, {oh, ow}, output, epilogue);
  input.release();
  output.assign_contiguous_shape(3, Dims4{1, settings_.out_channels, oh, ow});
  return output;
}

void Conv2d::convolve_into(Arenas& arenas, const Tensor& sample, SizePair extents, Tensor& output,
                           const Conv2dEpilogue& epilogue) const {
  const Conv2dSettings& s = settings_;
  const std::size_t channels = sample.extent(0);
  const Im2colGeometry g{s.kernel_size, s.stride, s.padding, s.dilation, extents};
  const std::size_t positions = checked_mul(extents[0], extents[1]);
  const bool whole_input_is_columns = s.kernel_size == SizePair{1, 1} && s.stride == SizePair{1, 1} &&
                                      s.padding == SizePair{0, 0} && s.dilation == SizePair{1, 1};
  const std::size_t taps = s.kernel_size[0] * s.kernel_size[1];

  // Depthwise never takes the direct path. The direct path returns before add_bias and
  // apply_epilogue because the frame kernel applies bias, scale_shift and relu itself.
  if (s.group_mode != Conv2dGroupMode::Depthwise && computes_directly(s, extents)) {
    convolve_directly(sample, extents, output, epilogue);
    return;
  }

  switch (s.group_mode) {
    case Conv2dGroupMode::Plain: {
      if (whole_input_is_columns) {
        // A 1×1 kernel at unit stride: the input read as [C, H·W] is its own column matrix.
        matmul(*weight_, matrix_view(sample, channels, positions), output);
      } else {
        // A large column matrix is made and multiplied a band of output rows at a
        // time, so that each band stays in cache between im2col and the product.
        const std::size_t column_rows = checked_mul(channels, taps);
        // row_bytes is the column-matrix size for one output row, C·kh·kw·ow floats, and band is
        // the number of output rows per pass. With 16 channels, a 3×3 kernel and ow 32, row_bytes
        // is 144·32·4 = 18432 and band is 262144 / 18432 = 14. With 64 channels and ow 128,
        // row_bytes is 294912 and band is the minimum of 1. A zero row_bytes takes every row in
        // one pass.
        const std::size_t row_bytes = checked_mul(checked_mul(column_rows, extents[1]), sizeof(float));
        const std::size_t band = row_bytes == 0 ? extents[0] : std::max<std::size_t>(1, kColumnBandBytes / row_bytes);
        // When all output rows fit one band, the whole column matrix is built and multiplied once.
        if (band >= extents[0]) {
          Tensor columns = arenas.stack().alloc_2d(column_rows, positions);
          im2col_into(sample, columns, g);
          matmul(*weight_, columns, output);
          columns.release();
        } else {
          // The buffer is sized for one full band and reused by every band. A shorter last band
          // uses only its front.
          Tensor columns = arenas.stack().alloc_2d(column_rows, checked_mul(band, extents[1]));
          for (std::size_t y = 0; y < extents[0]; y += band) {
            const std::size_t end = std::min(extents[0], y + band);
            // The band covers output rows [y, end), which are the output columns [y·ow, end·ow) of
            // the [out, oh·ow] result.
            const auto first = static_cast<std::int64_t>(y * extents[1]);
            const auto last = static_cast<std::int64_t>(end * extents[1]);
            // The band's own contiguous matrix, at the start of the buffer.
            Tensor block =
                Tensor::borrow(columns.data(), columns.len(), {column_rows, static_cast<std::size_t>(last - first)});
            im2col_rows_into(sample, block, g, y, end);
            // matmul writes the band's products into this column slice of the output.
            Tensor out_block = output.slice({SliceRange{0, kOpenEnd}, SliceRange{first, last}});
            matmul(*weight_, block, out_block);
          }
          columns.release();
        }
      }
      break;
    }
    case Conv2dGroupMode::PerGroup: {
      const std::size_t group_in = channels / s.groups;
      const std::size_t group_out = s.out_channels / s.groups;
      // With no output rows or no positions nothing is multiplied. The switch still falls through
      // to add_bias and apply_epilogue, which then run over empty rows.
      if (group_out == 0 || positions == 0) break;
      // The fill covers the whole output before the bias below is added. After check_call,
      // group_in is zero only when the input has no channels.
      if (group_in == 0 || taps == 0) {
        // No input channel feeds a group: every sum is empty.
        std::fill_n(output.data(), output.element_count(), 0.0f);
        break;
      }
      Tensor columns;
      // When the input is its own column matrix, no buffer is allocated. Otherwise a single buffer
      // of group_in·taps rows is rewritten by every group, since every group's column matrix has
      // the same shape.
      if (!whole_input_is_columns) columns = arenas.stack().alloc_2d(group_in * taps, positions);
      for (std::size_t group = 0; group < s.groups; ++group) {
        const auto first_in = static_cast<std::int64_t>(group * group_in);
        const auto first_out = static_cast<std::int64_t>(group * group_out);
        // Group g reads input channels [g·group_in, (g + 1)·group_in) and writes output rows
        // [g·group_out, (g + 1)·group_out) with the matching weight rows.
        const Tensor channels_in = sample.slice({SliceRange{first_in, first_in + static_cast<std::int64_t>(group_in)},
                                                 SliceRange{0, kOpenEnd}, SliceRange{0, kOpenEnd}});
        const Tensor weight_rows = weight_->slice(
            {SliceRange{first_out, first_out + static_cast<std::int64_t>(group_out)}, SliceRange{0, kOpenEnd}});
        Tensor output_rows = output.slice(
            {SliceRange{first_out, first_out + static_cast<std::int64_t>(group_out)}, SliceRange{0, kOpenEnd}});
        if (whole_input_is_columns) {
          matmul(weight_rows, matrix_view(channels_in, group_in, positions), output_rows);
        } else {
          im2col_into(channels_in, columns, g);
          matmul(weight_rows, columns, output_rows);
        }
      }
      columns.release();
      break;
    }
    case Conv2dGroupMode::Depthwise:
      depthwise_conv2d_into(sample, *weight_, g, output);
      break;
  }
  // Bias comes before the epilogue, and within the epilogue scale_shift comes before relu. So 2
  // with bias 1, scale 0.5 and shift −2 gives 3·0.5 − 2 = −0.5, then 0.
  add_bias(output, positions);
  apply_epilogue(output, positions, epilogue);
}

void Conv2d::convolve_directly(const Tensor& sample, SizePair extents, Tensor& output,
                               const Conv2dEpilogue& epilogue) const {
  const Conv2dSettings& s = settings_;
  const std::size_t channels = sample.extent(0);
  const std::size_t height = sample.extent(1);
  const std::size_t width = sample.extent(2);
  // Plain runs as a single group over all channels; only PerGroup splits the work.
  const std::size_t groups = s.group_mode == Conv2dGroupMode::PerGroup ? s.groups : 1;
  const std::size_t group_in = channels / groups;
  const std::size_t group_out = s.out_channels / groups;
  const bool one_by_one = s.kernel_size == SizePair{1, 1} && s.stride == SizePair{1, 1} && s.padding == SizePair{0, 0};
  // check_call saw the input contiguous and the weight [out, group_in·kh·kw]; every
  // kernel row lies inside the input (check_kernel_geometry), and the output holds
  // out·oh·ow elements.
  check_range(0, checked_mul(s.out_channels, checked_mul(extents[0], extents[1])), output.len());
  kernels::FrameConvolution p;
  p.channel_step = height * width;
  if (one_by_one) {
    // For a 1×1 kernel the whole H·W plane is one row of outputs. rows, taps and the column
    // settings are not set here.
    p.width = p.outputs = height * width;
  } else {
    p.rows = s.kernel_size[0];
    // row_step is the input distance between kernel rows: with dilation 2 and width 40 it is 80
    // elements.
    p.row_step = s.dilation[0] * width;
    p.width = width;
    p.taps = s.kernel_size[1];
    p.padding = s.padding[1];
    p.stride = s.stride[1];
    p.outputs = extents[1];
  }
  p.in_channels = group_in;
  p.out_channels = group_out;
  p.weight_row = weight_->extent(1);
  // Only the first `biased` output rows have a bias value. biased_rows clips that count to each
  // group. For 8 outputs in 2 groups of 4 and 6 bias values, group 0 gets 4 and group 1 gets 2.
  // The inner min keeps biased − g·group_out from wrapping below zero once the bias has run out.
  const std::size_t biased = bias_ == nullptr ? 0 : std::min(s.out_channels, bias_->element_count());
  p.relu = epilogue.relu;
  const LayerKernel kernel = default_layer_kernel();
  for (std::size_t g = 0; g < groups; ++g) {
    p.input = sample.data() + g * group_in * p.channel_step;
    p.weight = weight_->data() + g * group_out * p.weight_row;
    p.output = output.data() + g * group_out * p.outputs;
    if (bias_ != nullptr) {
      p.bias = bias_->data() + g * group_out;
      p.biased_rows = std::min(group_out, biased - std::min(biased, g * group_out));
    }
    // scale_shift holds one (scale, shift) pair per output channel, so group g starts at pair
    // g·group_out.
    if (epilogue.scale_shift != nullptr) p.scale_shift = epilogue.scale_shift + 2 * g * group_out;
    // Each group is a separate kernel call with its input, weight, output, bias and scale_shift
    // pointers offset to the group's first channel and row.
    kernels::convolve_frame(kernel, p);
  }
}

void Conv2d::add_bias(Tensor& output, std::size_t positions) const {
  if (bias_ == nullptr) return;
  // A bias with fewer values than out_channels adds only to the leading rows; the rest keep their
  // products.
  const std::size_t rows = std::min(settings_.out_channels, bias_->element_count());
  check_range(0, checked_mul(rows, positions), output.len());
  const float* b = bias_->data();
  for (std::size_t oc = 0; oc < rows; ++oc) lanes::add_value(output.data() + oc * positions, b[oc], positions);
}

void Conv2d::apply_epilogue(Tensor& output, std::size_t positions, const Conv2dEpilogue& epilogue) const {
  // Without scale_shift or relu the output is left as the product plus bias.
  if (epilogue.scale_shift == nullptr && !epilogue.relu) return;
  const std::size_t rows = settings_.out_channels;
  check_range(0, checked_mul(rows, positions), output.len());
  for (std::size_t oc = 0; oc < rows; ++oc) {
    float* row = output.data() + oc * positions;
    if (epilogue.scale_shift != nullptr) {
      // scale_shift is applied in place to the output row.
      lanes::scale_shift(row, row, epilogue.scale_shift[2 * oc], epilogue.scale_shift[2 * oc + 1], positions);
    }
    if (epilogue.relu) lanes::relu(row, positions);
  }
}

}  // namespace nuv
