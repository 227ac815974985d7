#include "model_container/records/tensor_record.h"

#include <cstdint>
#include <limits>

#include "model_container/container/deserialization/tensor_decode_context.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

namespace {

// The elements a tensor record names: where they start and how many there are.
struct TensorData {
  const std::byte* start;
  std::size_t len;
};

Unexpected<DecodeError> invalid(std::string_view message) { return decode_failure(DecodeError::Other{message}); }

bool is_f32_aligned(const std::byte* address) {
  return reinterpret_cast<std::uintptr_t>(address) % alignof(float) == 0;
}

Decoded<TensorData> decode_region_data(SectionReader& reader, const TensorDataRegion& region) {
  NUV_TRY(const std::uint64_t start, reader.read_varint_u64());
  NUV_TRY(const std::uint64_t end, reader.read_varint_u64());
  if (start > end || end > region.length) return invalid(kTensorOffsetsMessage);
  if ((end - start) % sizeof(float) != 0) return invalid(kTensorByteLengthMessage);
  const std::byte* data = region.start + start;
  if (!is_f32_aligned(data)) return invalid(kTensorAlignmentMessage);
  return TensorData{data, static_cast<std::size_t>((end - start) / sizeof(float))};
}

Decoded<TensorData> decode_inline_data(SectionReader& reader) {
  NUV_TRY(const std::uint64_t count, reader.read_varint_u64());
  if (count >= kInlineTensorCountLimit) return decode_failure(DecodeError::TooLarge{});
  NUV_TRY(const std::byte* data, reader.read_bytes(static_cast<std::size_t>(count) * sizeof(float)));
  if (!is_f32_aligned(data)) return invalid(kTensorAlignmentMessage);
  return TensorData{data, static_cast<std::size_t>(count)};
}

// The validity test of a record's geometry: the engine indexes model tensors without
// further bounds checks, so a record that reaches past its bytes must never become a
// tensor. Only the last `rank` extents count, both for emptiness and for the reach.
std::optional<std::string_view> geometry_fault(std::size_t len, std::size_t rank, const Dims4& dims,
                                               const Dims4& strides) {
  if (rank < 1 || rank > kMaxRank) return kTensorRankMessage;
  constexpr auto kStrideLimit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  for (const std::size_t stride : strides) {
    if (stride > kStrideLimit) return kTensorStrideMessage;
  }
  const std::size_t first_axis = kMaxRank - rank;
  for (std::size_t k = first_axis; k < kMaxRank; ++k) {
    if (dims[k] == 0) return std::nullopt;  // no element is ever addressed
  }
  std::size_t last = 0;
  for (std::size_t k = first_axis; k < kMaxRank; ++k) {
    const auto step = mul_sizes(dims[k] - 1, strides[k]);
    const auto sum = step ? add_sizes(last, *step) : std::nullopt;
    if (!sum) return kTensorReachMessage;
    last = *sum;
  }
  if (last >= len) return kTensorReachMessage;
  return std::nullopt;
}

}  // namespace

Decoded<Dims4> decode_shape4(SectionReader& reader) {
  Dims4 entries{};
  for (std::size_t& entry : entries) {
    NUV_TRY(entry, reader.read_size());
  }
  return entries;
}

Decoded<Tensor> decode_tensor(SectionReader& reader) {
  const std::optional<TensorDataRegion> region = current_tensor_decode_context();
  NUV_TRY(const TensorData data, region ? decode_region_data(reader, *region) : decode_inline_data(reader));
  NUV_TRY(const std::size_t rank, reader.read_size());
  NUV_TRY(const Dims4 dims, decode_shape4(reader));
  NUV_TRY(const Dims4 stride_entries, decode_shape4(reader));
  if (const auto fault = geometry_fault(data.len, rank, dims, stride_entries)) return invalid(*fault);

  Strides4 strides{};
  for (std::size_t k = 0; k < kMaxRank; ++k) strides[k] = static_cast<std::ptrdiff_t>(stride_entries[k]);
  // The mapping is read-only; model tensors are only ever read through this pointer.
  auto* elements = const_cast<float*>(reinterpret_cast<const float*>(data.start));
  return Tensor::borrow_strided(elements, data.len, rank, dims, strides);
}

Decoded<OptionalTensor> decode_optional_tensor(SectionReader& reader) {
  return read_optional<Tensor>(reader, "Option<Tensor>", decode_tensor);
}

}  // namespace nuv
