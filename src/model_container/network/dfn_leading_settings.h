#pragma once

// The settings a Dfn and a DfnVad network configuration both begin with, in file
// order: the transform, the look-back window and the encoder's convolutions. The
// two configurations name these fields alike, so one decoder reads either.

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/records/settings_decode.h"

namespace nuv {

// A Config with its leading settings read and the rest at their defaults.
template <class Config>
Decoded<Config> decode_dfn_leading_settings(SectionReader& reader) {
  Config config;
  NUV_TRY(config.fft_size, reader.read_size());
  NUV_TRY(config.hop_size, reader.read_size());
  NUV_TRY(config.erb_bands, reader.read_size());
  NUV_TRY(config.filter_bins, reader.read_size());
  NUV_TRY(config.window_frames, reader.read_size());
  NUV_TRY(config.window_lookahead, reader.read_size());
  NUV_TRY(config.input_lookahead, reader.read_size());
  NUV_TRY(config.input_kernel, decode_usize_pair(reader));
  NUV_TRY(config.kernel, decode_usize_pair(reader));
  NUV_TRY(config.channels, reader.read_size());
  NUV_TRY(config.separable, reader.read_bool());
  return config;
}

}  // namespace nuv
