/*
 * Decodes the basic layer records from the section reader. These are weight and bias pairs for
 * linear and convolution layers, four-tensor batch normalisations and the two optional tensors of
 * a layer normalisation, plus optional wrappers for three record types. Two templates carry the
 * shared layouts, so the record types only need fields of matching names; each public function
 * just picks the template and the type.
 */
#include "model_container/records/layer_params_decode.h"

namespace nuv {

namespace {

// Linear and convolution layers share the weight and bias layout.
template <class Pair>
Decoded<Pair> decode_weight_bias_pair(SectionReader& reader) {
  // Pair must have fields named weight and bias; bias is read as a tag and, when present, a
  // tensor.
  Pair pair;
  NUV_TRY(pair.weight, decode_tensor(reader));
  NUV_TRY(pair.bias, decode_optional_tensor(reader));
  return pair;
}

template <class Quad>
Decoded<Quad> decode_tensor_quad(SectionReader& reader) {
  // All four tensors are required and read in this fixed order; the one- and two-dimensional
  // normalisations share the layout.
  Quad quad;
  NUV_TRY(quad.weight, decode_tensor(reader));
  NUV_TRY(quad.bias, decode_tensor(reader));
  NUV_TRY(quad.running_mean, decode_tensor(reader));
  NUV_TRY(quad.running_var, decode_tensor(reader));
  return quad;
}

}  // namespace

Decoded<LinearParams> decode_linear_params(SectionReader& reader) {
  return decode_weight_bias_pair<LinearParams>(reader);
}

Decoded<Conv2dParams> decode_conv2d_params(SectionReader& reader) {
  return decode_weight_bias_pair<Conv2dParams>(reader);
}

Decoded<Conv1dParams> decode_conv1d_params(SectionReader& reader) {
  return decode_weight_bias_pair<Conv1dParams>(reader);
}

Decoded<BatchNorm2dParams> decode_batch_norm_2d_params(SectionReader& reader) {
  return decode_tensor_quad<BatchNorm2dParams>(reader);
}

Decoded<BatchNorm1dParams> decode_batch_norm_1d_params(SectionReader& reader) {
  return decode_tensor_quad<BatchNorm1dParams>(reader);
}

Decoded<LayerNormParams> decode_layer_norm_params(SectionReader& reader) {
  LayerNormParams params;
  // Unlike the weight and bias pair, both tensors here are optional, each with its own tag.
  NUV_TRY(params.weight, decode_optional_tensor(reader));
  NUV_TRY(params.bias, decode_optional_tensor(reader));
  return params;
}

// The tag decides between nullopt and a record decoded by the plain decoder.
Decoded<std::optional<LinearParams>> decode_optional_linear_params(SectionReader& reader) {
  return read_optional<LinearParams>(reader, "Option<LinearParams>", decode_linear_params);
}

Decoded<std::optional<Conv2dParams>> decode_optional_conv2d_params(SectionReader& reader) {
  return read_optional<Conv2dParams>(reader, "Option<Conv2dParams>", decode_conv2d_params);
}

Decoded<std::optional<BatchNorm2dParams>> decode_optional_batch_norm_2d_params(SectionReader& reader) {
  return read_optional<BatchNorm2dParams>(reader, "Option<BatchNorm2dParams>", decode_batch_norm_2d_params);
}

}  // namespace nuv
