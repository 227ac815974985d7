#pragma once

#include <string_view>

#include "model_container/container/deserialization/section_reader.h"
#include "tensor_engine/tensor/shape.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The fixed messages of a tensor record that fails its checks.
inline constexpr std::string_view kTensorOffsetsMessage = "Tensor offsets outside of data region";
inline constexpr std::string_view kTensorByteLengthMessage = "Tensor byte length is not a multiple of element size";
inline constexpr std::string_view kTensorAlignmentMessage = "Tensor data is not properly aligned";
inline constexpr std::string_view kTensorRankMessage = "Tensor rank is not between 1 and 4";
inline constexpr std::string_view kTensorStrideMessage = "Tensor stride is too large";
inline constexpr std::string_view kTensorReachMessage = "Tensor shape and strides reach outside of its data";

// Inline tensors of this many elements or more are refused with TooLarge.
inline constexpr std::uint64_t kInlineTensorCountLimit = std::uint64_t{1} << 62;

// Four sizes: a shape or stride record.
Decoded<Dims4> decode_shape4(SectionReader& reader);

// A tensor record, decoded into a Borrowed tensor that points into the bytes it names;
// nothing is copied. Must run on the thread whose data region it addresses.
//
// With a data region installed in this thread's TensorDecodeContext: `start`, `end`
// (byte offsets into the region), then rank, shape and strides. The tensor's data is
// region start + start and its len (end - start) / 4. Checked in this order:
// start <= end <= region length, (end - start) a multiple of 4, data 4-byte aligned.
//
// Without one, the data travel inline: `count`, then count·4 bytes of f32 in the
// section itself (TooLarge for count >= 2^62, EndOfData when the bytes are not there),
// then rank, shape and strides; the tensor points into the section bytes.
//
// Then, for both forms: rank 1 to 4; every stride below 2^63 (the file has no
// negative strides); and, when none of the last `rank` extents is 0, the furthest
// element Σ (extent - 1)·stride over those axes, computed without wrapping, below len.
// Shape entries before the rank are stored as 1, whatever the file holds.
Decoded<Tensor> decode_tensor(SectionReader& reader);

// A tag byte (UnexpectedVariant "Option<Tensor>" for a tag above 1), then a tensor.
Decoded<OptionalTensor> decode_optional_tensor(SectionReader& reader);

}  // namespace nuv
