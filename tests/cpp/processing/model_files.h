#pragma once

// Model files for the entry tests: Passthrough containers with chosen metadata, written to a
// temporary directory and loaded through the library interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nuv.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

// ModelMetadata::Enhancement with no detector defaults and no mixer settings.
inline std::vector<std::byte> enhancement_metadata_bytes(std::uint32_t rate, std::uint64_t fft, std::uint64_t window,
                                                         std::uint64_t hop, std::uint64_t lookahead,
                                                         std::optional<float> default_level = std::nullopt,
                                                         std::optional<float> level_scale = std::nullopt) {
  ByteWriter w;
  w.varint(0).stft(rate, fft, window, hop).varint(lookahead);
  for (const auto& value : {default_level, level_scale}) {
    if (value) {
      w.u8(1).f32(*value);
    } else {
      w.u8(0);
    }
  }
  w.u8(0).u8(0);  // no VadConfig, no DynamicOaConfig
  return w.bytes();
}

// ModelMetadata::Vad with sensitivity 0.5, no minimum speech, hold 0.5 s.
inline std::vector<std::byte> vad_metadata_bytes() {
  ByteWriter w;
  w.varint(2).stft(48000, 960, 960, 480).varint(0).f32(0.5f).varint(0).varint(0).varint(0).varint(500'000'000);
  return w.bytes();
}

// ModelMetadata::Analysis: 100 frames, at least 10, unit risk weights, no streaming.
inline std::vector<std::byte> analysis_metadata_bytes() {
  ByteWriter w;
  w.varint(3).stft(16000, 512, 512, 160).varint(100).varint(10).f32(1.0f).f32(1.0f).f32(1.0f).u8(0);
  return w.bytes();
}

// A Passthrough container whose file asks for `state_arena` bytes of recurrent state.
inline std::vector<std::byte> passthrough_model(const std::vector<std::byte>& metadata = {},
                                                std::uint64_t state_arena = 0) {
  ByteWriter section;
  section.string("passthrough").varint(state_arena).varint(0).varint(0).varint(1);
  if (metadata.empty()) {
    section.varint(4);
  } else {
    section.raw(metadata);
  }
  return assemble_container(section.bytes());
}

// A model loaded through nuv_model_create_from_file, destroyed with the object.
class LoadedModel {
 public:
  explicit LoadedModel(const std::vector<std::byte>& bytes) {
    const std::string path = directory_.file("model.nuvmodel");
    write_file(path, bytes);
    status_ = nuv_model_create_from_file(&model_, path.c_str());
  }
  ~LoadedModel() { nuv_model_destroy(model_); }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  NuvModel* get() const { return model_; }
  NuvErrorCode status() const { return status_; }
  // Hands the handle over, for tests that destroy it early.
  NuvModel* release() { return std::exchange(model_, nullptr); }

 private:
  TemporaryDirectory directory_;
  NuvModel* model_ = nullptr;
  NuvErrorCode status_ = NUV_OK;
};

// The two Passthrough enhancement models every processor test runs: the default model
// (48000 Hz, hop 480, FFT 960) and an enhancement model at 16000 Hz with FFT 512, window
// 400, hop 128 and two hops of look-ahead.
inline std::vector<std::byte> default_model() { return passthrough_model(); }
inline std::vector<std::byte> enhancement_model() {
  return passthrough_model(enhancement_metadata_bytes(16000, 512, 400, 128, 2));
}

}  // namespace nuv::testing
