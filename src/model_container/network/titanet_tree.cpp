/*
 * Decodes the speaker-embedding network's parameter tree from one section, field by field in file
 * order. It reads the mel filterbank, a stored size and five optional encoder blocks. Each block
 * holds a stored size, three optional sub-blocks of depthwise, pointwise and normalisation
 * records, two squeeze-and-excite linear layers and an optional residual. The attention-pooling
 * and projection layers come last. Every step goes through NUV_TRY, so the first error ends the
 * decode and is passed back unchanged.
 */
#include "model_container/network/titanet_tree.h"

#include "model_container/records/layer_params_decode.h"
#include "model_container/records/tensor_record.h"

namespace nuv {

namespace {

// The three reads follow the file order; swapping any two would misread this record and every
// field after it.
Decoded<JasperConvBlockParams> decode_jasper_conv_block_params(SectionReader& reader) {
  JasperConvBlockParams block;
  NUV_TRY(block.depthwise, decode_conv1d_params(reader));
  NUV_TRY(block.pointwise, decode_conv1d_params(reader));
  NUV_TRY(block.norm, decode_batch_norm_1d_params(reader));
  return block;
}

Decoded<JasperResidualParams> decode_jasper_residual_params(SectionReader& reader) {
  JasperResidualParams residual;
  NUV_TRY(residual.conv, decode_conv1d_params(reader));
  NUV_TRY(residual.norm, decode_batch_norm_1d_params(reader));
  return residual;
}

}  // namespace

Decoded<JasperBlockParams> decode_jasper_block_params(SectionReader& reader) {
  JasperBlockParams block;
  NUV_TRY(block.spare_size, reader.read_size());
  // All three sub-block slots are always read, whatever the network uses, each as a tag and, when
  // present, its record; an absent slot costs only its tag byte.
  for (auto& slot : block.conv_blocks) {
    NUV_TRY(slot, read_optional<JasperConvBlockParams>(reader, "Option<JasperConvBlockParams>",
                                                       decode_jasper_conv_block_params));
  }
  NUV_TRY(block.se_linear1, decode_linear_params(reader));
  NUV_TRY(block.se_linear2, decode_linear_params(reader));
  NUV_TRY(block.residual,
          read_optional<JasperResidualParams>(reader, "Option<JasperResidualParams>", decode_jasper_residual_params));
  return block;
}

Decoded<std::unique_ptr<const TitaNetTree>> decode_titanet_tree(SectionReader& reader) {
  // Built on the heap before any field is read, so an early return from NUV_TRY destroys the
  // partial tree, and everything already decoded into it, through the unique_ptr.
  auto tree = std::make_unique<TitaNetTree>();
  NUV_TRY(tree->mel_filterbank, decode_tensor(reader));
  NUV_TRY(tree->spare_size, reader.read_size());
  // Five block slots are read in index order, each through read_optional with its type name for
  // the tag error.
  for (auto& slot : tree->blocks) {
    NUV_TRY(slot, read_optional<JasperBlockParams>(reader, "Option<JasperBlockParams>", decode_jasper_block_params));
  }
  NUV_TRY(tree->attention_conv1, decode_conv1d_params(reader));
  NUV_TRY(tree->attention_norm, decode_batch_norm_1d_params(reader));
  NUV_TRY(tree->attention_conv2, decode_conv1d_params(reader));
  NUV_TRY(tree->pooling_norm, decode_batch_norm_1d_params(reader));
  NUV_TRY(tree->projection, decode_conv1d_params(reader));
  // Handed out as a pointer to const, so the decoded tree cannot be changed through it.
  return std::unique_ptr<const TitaNetTree>(std::move(tree));
}

}  // namespace nuv
