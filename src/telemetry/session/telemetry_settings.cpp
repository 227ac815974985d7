/*
 * Builds TelemetrySettings from the environment and an optional NuvOtelConfig record.
 * telemetry_settings_from_config starts from what telemetry_settings_default reads and then
 * overrides enable, the session identifier and the export interval from the record. Helpers repair
 * identifiers to valid UTF-8 and parse the dB threshold strictly.
 */
#include "telemetry/session/telemetry_settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace nuv::telemetry {
namespace {

// Appends `text` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Lead bytes E0, ED, F0 and F4 narrow the second byte's range, which excludes overlong forms,
    // surrogates and values above U+10FFFF. C0, C1 and F5 to FF keep length 0 and are always
    // replaced.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // Counts the lead byte plus each continuation byte that fits, stopping at the first bad byte
    // or at the end. Example: E0 80 gives valid 1 and one U+FFFD, and the lone 80 then gives a
    // second. A truncated E2 82 at the end gives valid 2 and a single U+FFFD.
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid > 0 && valid < length && i + valid < n) {
      const unsigned char b = p[i + valid];
      const bool ok = valid == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(reinterpret_cast<const char*>(p + i), length);
      i += length;
    } else {
      out.append(kReplacement);
      i += valid == 0 ? 1 : valid;
    }
  }
  return out;
}

// A whole text as a decimal float ("+" allowed, as are inf and nan); nothing around it.
std::optional<float> parse_float(std::string_view text) {
  // from_chars rejects a leading plus, so it is dropped here, but not before a minus, so "+-1"
  // still fails.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

float snr_speech_threshold_from_db(float db) noexcept {
  // Example: -40 dB gives an amplitude of 0.01 and a ratio of 1e-4, the struct's default.
  const float amplitude = std::pow(10.0f, db / 20.0f);
  return amplitude * amplitude;
}

TelemetrySettings telemetry_settings_default() {
  TelemetrySettings settings;
  const char* enable = std::getenv("NUV_SDK_OTEL_ENABLE");
  settings.enable = enable != nullptr && std::strcmp(enable, "1") == 0;
  const char* threshold = std::getenv("NUV_SDK_OTEL_SNR_SPEECH_THRESHOLD");
  const std::optional<float> db = threshold == nullptr ? std::nullopt : parse_float(threshold);
  settings.snr_speech_threshold = snr_speech_threshold_from_db(db.value_or(-40.0f));
  return settings;
}

TelemetrySettings telemetry_settings_from_config(const NuvOtelConfig* config) {
  TelemetrySettings settings = telemetry_settings_default();
  if (config == nullptr) return settings;
  settings.enable = config->enable != 0;
  if (config->session_id != nullptr) settings.session_id = utf8_lossy(config->session_id);
  if (config->export_interval_ms != 0) settings.export_interval = std::chrono::milliseconds(config->export_interval_ms);
  return settings;
}

}  // namespace nuv::telemetry
