/*
 * Turns the OTLP exporter environment variables into an ExporterConfig, or refuses settings the
 * exporter cannot honour. For endpoint, timeout and headers, the metrics-specific variable wins
 * over the general one, and a built-in value is the last fallback. The helpers check URLs with
 * libcurl's URL parser, parse timeouts as plain decimal digits, and admit header names only as RFC
 * 9110 tokens. request_headers merges the user's fields over the exporter's own Content-Type and
 * User-Agent.
 */
#include "telemetry/utils/exporter_config.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "nuv.h"
#include "telemetry/tls/https_tls.h"
#include "telemetry/utils/text.h"

namespace nuv::telemetry {
namespace {

// Far beyond any sensible request; keeps the client's millisecond arithmetic in range.
constexpr std::uint64_t kMaxTimeoutMs = std::numeric_limits<std::int32_t>::max();

// Curl's global state is set up before the URL handle is made. Any text curl cannot parse, or
// whose scheme is not http or https, gives false.
bool is_http_url(const std::string& text) {
  nuv::tls::ensure_curl_initialised();
  CURLU* url = curl_url();
  if (url == nullptr) return false;
  bool ok = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  if (ok) {
    char* scheme = nullptr;
    ok = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    // curl_free accepts the null left by a failed get, so the scheme is released on both paths.
    curl_free(scheme);
  }
  curl_url_cleanup(url);
  return ok;
}

std::optional<std::chrono::milliseconds> timeout_from(const char* value) {
  if (value == nullptr) return std::nullopt;
  const auto ms = parse_timeout_ms(value);
  if (!ms) return std::nullopt;
  // An oversized value is clamped rather than refused: "99999999999" becomes 2147483647 ms.
  return std::chrono::milliseconds(std::min(*ms, kMaxTimeoutMs));
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // The c < 0x80 test keeps bytes that isalnum might accept in some locales out of header names.
    const bool ok = std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    return ok && c < 0x80;
  });
}

// A field value with no control characters (a tab aside): nothing can end the header line.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

}  // namespace

std::string resolve_endpoint(const char* metrics_endpoint, const char* base_endpoint) {
  if (metrics_endpoint != nullptr && is_http_url(metrics_endpoint)) return metrics_endpoint;
  if (base_endpoint != nullptr) {
    std::string url = base_endpoint;
    url += (!url.empty() && url.back() == '/') ? "v1/metrics" : "/v1/metrics";
    if (is_http_url(url)) return url;
  }
  return std::string(kDefaultEndpoint);
}

std::optional<std::uint64_t> parse_timeout_ms(std::string_view text) {
  // Only a single leading "+" is dropped. A text of "+" alone is then empty and gives none; "-5"
  // fails the digit check.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This checks before multiplying, so a 21-digit value returns none instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::pair<std::string, std::string>> parse_headers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (std::string_view item : split(text, ',')) {
    item = trim(item);
    const std::size_t eq = item.find('=');
    // The split is at the first "=", so "a=b=c" gives the key "a" and the value "b=c".
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(item.substr(0, eq));
    const std::string_view raw = item.substr(eq + 1);
    // If the decoded bytes are not UTF-8, the text is kept as written: "%FF" stays "%FF".
    std::string value = percent_decode_utf8(trim(raw)).value_or(std::string(raw));
    // A rejected item is dropped silently; the remaining items are still used.
    if (key.empty() || value.empty() || !is_token(key) || !is_header_value(value)) continue;
    headers.emplace_back(std::string(key), std::move(value));
  }
  return headers;
}

std::vector<std::pair<std::string, std::string>> request_headers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/x-protobuf"},
      {"User-Agent", std::string("nuv-sdk-otlp-exporter/") + nuv_get_sdk_version()},
  };
  for (auto& [name, value] : parse_headers(text)) {
    const std::string key = ascii_lower(name);
    // These names are matched after lower-casing, so "Content-Length" in any case is dropped.
    if (key == "content-length" || key == "transfer-encoding") continue;
    // Header names compare without regard to case; a later one replaces an earlier one.
    const auto same = [&key](const auto& h) { return ascii_lower(h.first) == key; };
    const auto it = std::find_if(headers.begin(), headers.end(), same);
    // A replacement keeps the default's position but takes the user's spelling of the name. For
    // example, "content-type=application/json" overwrites the first entry.
    if (it != headers.end()) {
      *it = {std::move(name), std::move(value)};
    } else {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  return headers;
}

std::optional<ExporterConfig> exporter_config_from_environment() {
  // The preference is only validated; the config stores no temporality.
  if (const char* preference = std::getenv("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE")) {
    const std::string lowered = ascii_lower(preference);
    if (lowered != "cumulative" && lowered != "delta" && lowered != "lowmemory") return std::nullopt;
  }
  // No compression method is built in, so any setting, even an empty one, is refused.
  if (std::getenv("OTEL_EXPORTER_OTLP_METRICS_COMPRESSION") != nullptr ||
      std::getenv("OTEL_EXPORTER_OTLP_COMPRESSION") != nullptr) {
    return std::nullopt;
  }
  ExporterConfig config;
  config.endpoint =
      resolve_endpoint(std::getenv("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"), std::getenv("OTEL_EXPORTER_OTLP_ENDPOINT"));
  // A value that does not parse counts as unset, so it falls through to the general variable and
  // then to 10 s.
  config.timeout =
      timeout_from(std::getenv("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT"))
          .value_or(
              timeout_from(std::getenv("OTEL_EXPORTER_OTLP_TIMEOUT")).value_or(std::chrono::milliseconds(10'000)));

  const char* headers = std::getenv("OTEL_EXPORTER_OTLP_METRICS_HEADERS");
  if (headers == nullptr) headers = std::getenv("OTEL_EXPORTER_OTLP_HEADERS");
  // An unset variable gives an empty text. Its single empty part has no "=", so only the two
  // default fields remain.
  config.headers = request_headers(headers == nullptr ? "" : headers);
  return config;
}

}  // namespace nuv::telemetry
