#pragma once

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/records/batch_norm_1d_params.h"
#include "model_container/records/batch_norm_2d_params.h"
#include "model_container/records/conv1d_params.h"
#include "model_container/records/conv2d_params.h"
#include "model_container/records/layer_norm_params.h"
#include "model_container/records/linear_params.h"
#include "model_container/records/tensor_record.h"

namespace nuv {

// Decoders of the layer parameter records, over the section reader. Each reads its
// fields in file order with decode_tensor / decode_optional_tensor and returns the
// record or the first error unchanged; on an error whatever it had decoded is
// released (by the records' destructors), so nothing of the record survives.

// The weight and bias pair shared by linear and convolution layers: weight, then an
// optional bias ("Option<Tensor>").
Decoded<LinearParams> decode_linear_params(SectionReader& reader);
Decoded<Conv2dParams> decode_conv2d_params(SectionReader& reader);
Decoded<Conv1dParams> decode_conv1d_params(SectionReader& reader);

// Four tensors: weight, bias, running_mean, running_var.
Decoded<BatchNorm2dParams> decode_batch_norm_2d_params(SectionReader& reader);
Decoded<BatchNorm1dParams> decode_batch_norm_1d_params(SectionReader& reader);

// Two optional tensors: the scale, then the shift of a layer normalisation.
Decoded<LayerNormParams> decode_layer_norm_params(SectionReader& reader);

// The optional records of the parameter trees: a tag byte, then the record. A tag
// above 1 is UnexpectedVariant naming "Option<LinearParams>", "Option<Conv2dParams>"
// or "Option<BatchNorm2dParams>".
Decoded<std::optional<LinearParams>> decode_optional_linear_params(SectionReader& reader);
Decoded<std::optional<Conv2dParams>> decode_optional_conv2d_params(SectionReader& reader);
Decoded<std::optional<BatchNorm2dParams>> decode_optional_batch_norm_2d_params(SectionReader& reader);

}  // namespace nuv
