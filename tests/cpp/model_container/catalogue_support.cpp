/*
 * Converts decoded models, their metadata and their decode and container errors into nlohmann
 * JSON, and loads test case catalogues produced by the Python fixture tool. Each sum type is a
 * std::variant visited with the Overloaded helper, one lambda per alternative. Each object carries
 * a "kind" string naming the alternative, beside that alternative's fields. Optional fields become
 * JSON null, floats are widened to double, and durations become a seconds and nanoseconds object.
 * load_catalogue runs the tool, which writes a cases.json manifest into a temporary directory,
 * then pairs each manifest entry with the bytes of the file it names.
 */
#include "model_container/catalogue_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace nuv::testing {

using nlohmann::json;

namespace {

// Inherits every lambda passed in and brings each call operator into scope, so std::visit calls
// the overload whose parameter matches the active alternative; an alternative with no matching
// lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its base classes from the lambdas' types, which cannot be named.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

json duration_json(const Duration& d) { return {{"seconds", d.seconds}, {"nanoseconds", d.nanoseconds}}; }

template <class T, class F>
json optional_json(const std::optional<T>& value, F convert) {
  // An empty optional becomes JSON null, so the key is still written; e.g. a missing vad_config
  // gives "vad_config": null.
  return value.has_value() ? convert(*value) : json(nullptr);
}

// The widening is exact, so 0.1f is kept as 0.10000000149011612 rather than 0.1.
json f32_json(float value) { return static_cast<double>(value); }

json stft_json(const StftConfig& s) {
  // The window type is written as its underlying integer, not as a name.
  return {{"sample_rate", s.sample_rate}, {"fft_size", s.fft_size},
          {"window_size", s.window_size}, {"window_type", static_cast<int>(s.window_type)},
          {"symmetric", s.symmetric},     {"hop_size", s.hop_size}};
}

json vad_json(const metadata::VadConfig& v) {
  return {{"sensitivity", f32_json(v.sensitivity)},
          {"min_speech_duration", duration_json(v.min_speech_duration)},
          {"speech_hold_duration", duration_json(v.speech_hold_duration)}};
}

json oa_json(const DynamicOaConfig& c) {
  return {{"smoothing_time", duration_json(c.smoothing_time)},
          {"min_speech_duration", duration_json(c.min_speech_duration)},
          {"speech_hold_duration", duration_json(c.speech_hold_duration)},
          {"vad_threshold_low_clip", f32_json(c.vad_threshold_low_clip)},
          {"vad_threshold_max", f32_json(c.vad_threshold_max)},
          {"max_dry_wet", f32_json(c.max_dry_wet)},
          {"routing_threshold", f32_json(c.routing_threshold)},
          {"routing_duration", duration_json(c.routing_duration)}};
}

template <class V>
json enhancement_tail(json out, const V& v) {
  out["default_enhancement_level"] = optional_json(v.default_enhancement_level, f32_json);
  out["enhancement_level_scale"] = optional_json(v.enhancement_level_scale, f32_json);
  out["vad_config"] = optional_json(v.vad_config, vad_json);
  out["dynamic_oa_config"] = optional_json(v.dynamic_oa_config, oa_json);
  return out;
}

json metadata_json(const ModelMetadata& metadata) {
  return std::visit(
      Overloaded{
          [](const ModelMetadata::Enhancement& v) {
            // The braced list of key and value pairs converts to a JSON object, which
            // enhancement_tail then extends.
            return enhancement_tail(
                {{"kind", "Enhancement"}, {"stft", stft_json(v.stft)}, {"lookahead_frames", v.lookahead_frames}}, v);
          },
          [](const ModelMetadata::TseEnhancement& v) {
            return enhancement_tail({{"kind", "TseEnhancement"},
                                     {"stft", stft_json(v.stft)},
                                     {"lookahead_frames", v.lookahead_frames},
                                     {"speaker_embedding_size", v.speaker_embedding_size}},
                                    v);
          },
          [](const ModelMetadata::Vad& v) -> json {
            return {{"kind", "Vad"},
                    {"stft", stft_json(v.stft)},
                    {"lookahead_frames", v.lookahead_frames},
                    {"vad_config", vad_json(v.vad_config)}};
          },
          [](const ModelMetadata::Analysis& v) -> json {
            return {{"kind", "Analysis"},
                    {"stft", stft_json(v.stft)},
                    {"window_frames", v.window_frames},
                    {"min_frames", v.min_frames},
                    {"risk_weights",
                     {f32_json(v.risk_weights[0]), f32_json(v.risk_weights[1]), f32_json(v.risk_weights[2])}},
                    {"streaming_config", optional_json(v.streaming_config, [](const StreamingConfig& s) -> json {
                       return {{"sizes", {s.sizes[0], s.sizes[1]}}};
                     })}};
          },
          [](const ModelMetadata::DefaultEnhancement&) -> json {
            // This kind carries no fields beyond its name.
            return {{"kind", "DefaultEnhancement"}};
          },
          [](const ModelMetadata::Enrollment& v) -> json {
            return {{"kind", "Enrollment"},
                    {"stft", stft_json(v.stft)},
                    {"input_frames", v.input_frames},
                    {"further_sizes", {v.further_sizes[0], v.further_sizes[1], v.further_sizes[2]}}};
          },
      },
      metadata.variant);
}

}  // namespace

std::string network_name(ModelNetworkKind kind) {
  // Each enumerator has its own case; a value outside them leaves the switch and is named
  // "unknown".
  switch (kind) {
    case ModelNetworkKind::SorvantCrnn:
      return "SorvantCrnn";
    case ModelNetworkKind::Passthrough:
      return "Passthrough";
    case ModelNetworkKind::Dfn:
      return "Dfn";
    case ModelNetworkKind::DfnVad:
      return "DfnVad";
    case ModelNetworkKind::FastEnhancer:
      return "FastEnhancer";
    case ModelNetworkKind::LumeqUnet:
      return "LumeqUnet";
    case ModelNetworkKind::TitaNet:
      return "TitaNet";
  }
  return "unknown";
}

json to_json(const DecodeError& error) {
  return std::visit(
      Overloaded{
          [](const DecodeError::EndOfData& e) -> json {
            return {{"kind", "EndOfData"}, {"missing_bytes", e.missing_bytes}};
          },
          [](const DecodeError::InvalidInteger& e) -> json {
            // Widths other than 64 and 128 bits are reported as "reserved".
            const char* width = e.announced_width == DecodeError::IntegerWidth::Bits64    ? "64 bits"
                                : e.announced_width == DecodeError::IntegerWidth::Bits128 ? "128 bits"
                                                                                          : "reserved";
            return {{"kind", "InvalidInteger"}, {"announced_width", width}};
          },
          [](const DecodeError::UnexpectedVariant& e) -> json {
            return {{"kind", "UnexpectedVariant"},
                    {"type_name", std::string(e.type_name)},
                    {"allowed_min", e.allowed_min},
                    {"allowed_max", e.allowed_max},
                    {"found", e.found}};
          },
          [](const DecodeError::InvalidBool& e) -> json {
            return {{"kind", "InvalidBool"}, {"found", e.found}};
          },
          [](const DecodeError::InvalidUtf8& e) -> json {
            return {{"kind", "InvalidUtf8"}, {"valid_up_to", e.valid_up_to}, {"invalid_length", e.invalid_length}};
          },
          [](const DecodeError::InvalidDuration& e) -> json {
            return {{"kind", "InvalidDuration"}, {"seconds", e.seconds}, {"nanoseconds", e.nanoseconds}};
          },
          [](const DecodeError::TooLarge&) -> json {
            return {{"kind", "TooLarge"}};
          },
          [](const DecodeError::Other& e) -> json {
            return {{"kind", "Other"}, {"message", std::string(e.message)}};
          },
      },
      error.kind);
}

json to_json(const ContainerError& error) {
  return std::visit(
      Overloaded{
          [](const ContainerError::Decode& e) -> json {
            // The wrapped decode error is converted with the overload above and nested under
            // "decode".
            return {{"kind", "Decode"}, {"decode", to_json(e.error)}};
          },
          [](const ContainerError::BadMagic&) -> json {
            return {{"kind", "BadMagic"}};
          },
          [](const ContainerError::UnsupportedVersion& e) -> json {
            return {{"kind", "UnsupportedVersion"}, {"version", e.version}};
          },
          [](const ContainerError::SizeMismatch& e) -> json {
            return {{"kind", "SizeMismatch"}, {"expected_total", e.expected_total}, {"buffer_length", e.buffer_length}};
          },
          [](const ContainerError::HeaderCrcMismatch&) -> json {
            return {{"kind", "HeaderCrcMismatch"}};
          },
          [](const ContainerError::PayloadCrcMismatch&) -> json {
            return {{"kind", "PayloadCrcMismatch"}};
          },
          [](const ContainerError::Unaligned& e) -> json {
            return {{"kind", "Unaligned"}, {"required_alignment", e.required_alignment}};
          },
          [](const ContainerError::Io& e) -> json {
            return {{"kind", "Io"}, {"system_error", e.system_error}};
          },
      },
      error.kind);
}

json to_json(const DecodedModel& model) {
  // Only the network's kind is written, as its name from network_name.
  return {{"id", model.id},
          {"state_arena_size", model.state_arena_size},
          {"stack_arena_size", model.stack_arena_size},
          {"heap_arena_size", model.heap_arena_size},
          {"network", {{"kind", network_name(model.network.kind())}}},
          {"metadata", metadata_json(model.metadata)}};
}

json run_fixture_tool(const std::string& arguments, const std::string& manifest) {
  // NUV_SOURCE_DIR is joined to the literal at compile time. `arguments` is appended after
  // "tools.nuvmodel.", so its first word names the submodule: e.g. "cases '/tmp/x'" runs python3
  // -m tools.nuvmodel.cases '/tmp/x'.
  const std::string command = "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel." + arguments;
  // A non-zero shell status throws with the whole command in the message; the manifest is read
  // only on success, and json::parse throws if it is missing or malformed.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  std::ifstream in(manifest);
  return json::parse(in);
}

std::vector<std::byte> from_hex(const std::string& hex) {
  // Two hex digits make one byte, and an odd trailing digit is dropped; e.g. "abc" gives the
  // single byte 0xab, and a pair that does not start with a hex digit makes std::stoul throw.
  std::vector<std::byte> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

std::vector<CatalogueCase> load_catalogue(const TemporaryDirectory& directory) {
  // The tool is told the directory and writes its manifest there as cases.json.
  const json entries = run_fixture_tool("cases '" + directory.path() + "'", directory.file("cases.json"));
  std::vector<CatalogueCase> cases;
  for (const json& entry : entries) {
    // Each case keeps the entry's name, the bytes of the file the entry names inside the
    // directory, and the entry itself.
    cases.push_back(
        {entry.at("name").get<std::string>(), read_file(directory.file(entry.at("file").get<std::string>())), entry});
  }
  return cases;
}

}  // namespace nuv::testing
