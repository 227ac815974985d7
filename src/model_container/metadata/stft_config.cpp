#include "model_container/metadata/stft_config.h"

#include "model_container/metadata/model_bounds.h"

namespace nuv {

Decoded<StftConfig> decode_stft_config(SectionReader& reader) {
  StftConfig config;
  NUV_TRY(config.sample_rate, reader.read_varint_u32());
  NUV_TRY(config.fft_size, reader.read_size());
  NUV_TRY(config.window_size, reader.read_size());
  NUV_TRY(const std::uint32_t window_type, reader.read_variant_index(1, "WindowType"));
  config.window_type = static_cast<WindowType>(window_type);
  NUV_TRY(const std::uint32_t symmetry, reader.read_variant_index(2, "WindowSymmetry"));
  config.symmetric = symmetry == 1;
  NUV_TRY(config.hop_size, reader.read_size());

  // Every consumer divides by these or sizes buffers from them; a file must
  // not be able to reach a division by zero or an impossible window.
  if (config.sample_rate == 0) return decode_failure(DecodeError::Other{"STFT sample rate of 0 in model metadata"});
  if (config.fft_size == 0) return decode_failure(DecodeError::Other{"STFT FFT size of 0 in model metadata"});
  if (config.hop_size == 0) return decode_failure(DecodeError::Other{"STFT hop size of 0 in model metadata"});
  if (config.window_size == 0 || config.window_size > config.fft_size) {
    return decode_failure(DecodeError::Other{"STFT window size outside 1 to FFT size in model metadata"});
  }
  if (config.hop_size > config.fft_size) {
    return decode_failure(DecodeError::Other{"STFT hop size above FFT size in model metadata"});
  }
  // The transform's buffers are sized from these at creation.
  if (config.sample_rate > kMaxModelSampleRate) {
    return decode_failure(DecodeError::Other{"STFT sample rate above 192000 Hz in model metadata"});
  }
  if (config.fft_size > kMaxFrameSeconds * config.sample_rate) {
    return decode_failure(DecodeError::Other{"STFT longer than one second in model metadata"});
  }
  return config;
}

}  // namespace nuv
