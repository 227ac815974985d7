#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/records/attention_pool_config.h"
#include "model_container/records/size_pair.h"
#include "tensor_engine/tensor/ops/activation.h"

namespace nuv {

// Decoders of the small settings records of the parameter trees.

// A 32-bit varint index 0 to 6; 7 or more is UnexpectedVariant naming "Activation".
Decoded<Activation> decode_activation(SectionReader& reader);
// Tag "Option<Activation>", then the index.
Decoded<std::optional<Activation>> decode_optional_activation(SectionReader& reader);

// Tag "Option<usize>", then a size.
Decoded<std::optional<std::size_t>> decode_optional_usize(SectionReader& reader);
// Three optional sizes in a row.
Decoded<std::array<std::optional<std::size_t>, 3>> decode_optional_usize_triple(SectionReader& reader);
// Two sizes, the first first.
Decoded<SizePair> decode_usize_pair(SectionReader& reader);

// hidden_sizes (three optional sizes), hidden_activation, output_activation,
// temperature (f32).
Decoded<AttentionPoolConfig> decode_hidden_layers_config(SectionReader& reader);

}  // namespace nuv
