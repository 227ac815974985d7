/*
 * Decodes a DeepFilterNet enhancer's tree straight from a section reader: the settings first, then
 * the filterbanks and each decoder's weights, in the order the file stores them. Each read goes
 * through NUV_TRY, which returns the first error at once, so swapping any two reads misaligns
 * every read after them. Optional parts read a tag through read_optional first.
 */
#include "model_container/network/dfn_tree.h"

#include "model_container/network/dfn_leading_settings.h"
#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"
#include "model_container/records/tensor_record.h"

namespace nuv {

Decoded<DfnConfig> decode_dfn_config(SectionReader& reader) {
  // The shared leading settings come back as a whole DfnConfig with the later fields at their
  // defaults, and the reads below fill those in.
  NUV_TRY(DfnConfig config, decode_dfn_leading_settings<DfnConfig>(reader));
  NUV_TRY(config.upsample, decode_upsample_conv(reader));
  NUV_TRY(config.embedding_size, reader.read_size());
  NUV_TRY(config.encoder_gru_layers, reader.read_size());
  NUV_TRY(config.erb_gru_layers, reader.read_size());
  NUV_TRY(config.df_gru_layers, reader.read_size());
  NUV_TRY(config.linear_groups, reader.read_size());
  NUV_TRY(config.erb_activation, decode_optional_activation(reader));
  NUV_TRY(config.df_activation, decode_optional_activation(reader));
  // The head's settings and the FiLM settings each carry their own tag, and decoding checks
  // neither against the parameters read below.
  NUV_TRY(config.vad, decode_optional_dfn_vad_config(reader));
  NUV_TRY(config.speaker_fusion, decode_optional_speaker_fusion_config(reader));
  return config;
}

Decoded<ErbDecoderParams> decode_erb_decoder_params(SectionReader& reader) {
  ErbDecoderParams decoder;
  NUV_TRY(decoder.gru, decode_squeezed_gru_params(reader));
  // The list sets the file order, with the coarsest skip and level blocks first and the gain block
  // last, so it must match the file.
  for (Conv2dNormActParams* block : {&decoder.skip3, &decoder.level3, &decoder.skip2, &decoder.level2, &decoder.skip1,
                                     &decoder.level1, &decoder.skip0, &decoder.mask}) {
    NUV_TRY(*block, decode_conv2d_norm_act_params(reader));
  }
  return decoder;
}

Decoded<DfDecoderParams> decode_df_decoder_params(SectionReader& reader) {
  DfDecoderParams decoder;
  NUV_TRY(decoder.gru, decode_squeezed_gru_params(reader));
  NUV_TRY(decoder.skip, decode_conv2d_norm_act_params(reader));
  NUV_TRY(decoder.coef_layer, decode_grouped_linear_params(reader));
  return decoder;
}

Decoded<std::optional<FilmFusionParams>> decode_optional_film_fusion_params(SectionReader& reader) {
  // Reads the two linear layers with no tag, because read_optional reads the tag before it calls
  // this.
  const auto decode = [](SectionReader& r) -> Decoded<FilmFusionParams> {
    FilmFusionParams film;
    NUV_TRY(film.film_hidden, decode_linear_params(r));
    NUV_TRY(film.film_out, decode_linear_params(r));
    return film;
  };
  return read_optional<FilmFusionParams>(reader, "Option<FilmFusionParams>", decode);
}

Decoded<std::optional<VadDecoderParams>> decode_optional_vad_decoder_params(SectionReader& reader) {
  return read_optional<VadDecoderParams>(reader, "Option<VadDecoderParams>", decode_vad_decoder_params);
}

Decoded<std::unique_ptr<const DfnTree>> decode_dfn_tree(SectionReader& reader) {
  // Decoded in place: the tree is the one allocation, and a failure frees it
  // with whatever it holds by then.
  auto tree = std::make_unique<DfnTree>();
  NUV_TRY(tree->config, decode_dfn_config(reader));
  DfnParams& params = tree->params;
  NUV_TRY(params.erb_filterbank, decode_tensor(reader));
  NUV_TRY(params.encoder, decode_dfn_encoder_params(reader));
  NUV_TRY(params.erb_decoder, decode_erb_decoder_params(reader));
  NUV_TRY(params.df_decoder, decode_df_decoder_params(reader));
  // Both optional records carry a tag whether or not config.vad or config.speaker_fusion is
  // present; any mismatch is left to the network build.
  NUV_TRY(params.vad_decoder, decode_optional_vad_decoder_params(reader));
  NUV_TRY(params.conditioner, decode_optional_film_fusion_params(reader));
  NUV_TRY(params.inverse_filterbank, decode_tensor(reader));
  return std::unique_ptr<const DfnTree>(std::move(tree));
}

}  // namespace nuv
