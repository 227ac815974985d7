/*
 * Reads the process environment for the smooth mixer. A variable counts only when its value is
 * well-formed UTF-8. The flags test mere presence, so even an empty value counts. Numeric
 * overrides are parsed as locale-independent decimal floats and copied onto a copy of a model's
 * DynamicOaConfig; a field whose variable is unset or unparsable keeps its value.
 */
#include "processing/smooth_mixer/mixer_environment.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "processing/processors/vad/duration.h"
#include "processing/smooth_mixer/decimal_float.h"

namespace nuv::processing {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    // An ASCII byte is a whole character.
    if (c < 0x80) {
      ++p;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte from F8 to FF rejects the string.
      return false;
    }
    // A sequence that would run past the end rejects the string.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3F);
    }
    // For example, C0 80 decodes to 0, below 0x80, so it is rejected as overlong; ED A0 80 decodes
    // to 0xD800, a surrogate, and is rejected too.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

const char* utf8_environment_value(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 is reported as unset, exactly like a missing variable.
  if (value == nullptr || !is_valid_utf8(std::string_view(value, std::strlen(value)))) return nullptr;
  return value;
}

}  // namespace

bool environment_variable_present(const char* name) { return utf8_environment_value(name) != nullptr; }

bool mixer_routing_enabled_by_environment() { return !environment_variable_present("NUV_DISABLE_SMART_MIXER_ROUTING"); }

bool postprocessing_skipped_by_environment() { return environment_variable_present("NUV_SKIP_MODEL_POSTPROCESSING"); }

std::optional<float> environment_float(const char* name) {
  const char* value = utf8_environment_value(name);
  if (value == nullptr) return std::nullopt;
  return parse_decimal_float(value);
}

// Only four fields can be overridden; the hold, speech-duration and routing fields always keep the
// model's values.
DynamicOaConfig with_environment_overrides(const DynamicOaConfig& config) {
  DynamicOaConfig out = config;
  if (auto v = environment_float("NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP")) out.vad_threshold_low_clip = *v;
  if (auto v = environment_float("NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX")) out.vad_threshold_max = *v;
  if (auto v = environment_float("NUV_SMOOTH_MIXER_MAX_DRY_WET")) out.max_dry_wet = *v;
  if (auto v = environment_float("NUV_SMOOTH_MIXER_SMOOTHING_TIME")) {
    constexpr float kLargestDuration = 18446744073709551616.0f;  // 2^64 s
    // Only values from 0 (including -0) up to just below 2^64 seconds reach duration_from_seconds;
    // any other value keeps the model's smoothing time.
    if (*v >= 0.0f && *v < kLargestDuration) out.smoothing_time = duration_from_seconds(*v);
  }
  return out;
}

}  // namespace nuv::processing
