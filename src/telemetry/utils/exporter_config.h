#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::telemetry {

// Where and how a session's OTLP/HTTP exporter sends its requests, resolved from the
// environment when the session starts.
struct ExporterConfig {
  std::string endpoint;                                      // an http or https URL
  std::vector<std::pair<std::string, std::string>> headers;  // one field per name: see request_headers
  std::chrono::milliseconds timeout{10'000};
};

inline constexpr std::string_view kDefaultEndpoint = "http://localhost:4318/v1/metrics";

// Reads the OTEL_EXPORTER_OTLP_* variables. None when they leave the session without
// metrics: a compression setting (no method is available) or a temporality preference
// other than cumulative, delta or lowmemory. Reads the environment, so it belongs to
// creation, on the creating thread.
std::optional<ExporterConfig> exporter_config_from_environment();

// The endpoint given the two variables (null: unset): the metrics endpoint unchanged, else
// the base with "/v1/metrics" appended ("v1/metrics" after a "/"), else the default;
// values that are not http or https URLs are skipped.
std::string resolve_endpoint(const char* metrics_endpoint, const char* base_endpoint);

// Milliseconds from "+"? digits fitting 64 bits; none otherwise.
std::optional<std::uint64_t> parse_timeout_ms(std::string_view text);

// The pairs of an OTEL headers value: comma-separated key=value items, trimmed, values
// percent-decoded; items without "=", with an empty key or value, a key that is not a
// header token or a value with control characters are left out.
std::vector<std::pair<std::string, std::string>> parse_headers(std::string_view text);

// The header fields of every export request given an OTEL headers value: the exporter's
// own Content-Type and User-Agent, each replaced by a field of the same name (compared
// without regard to case) from `text`, then the other fields of `text`; of repeated names
// the last counts. Content-Length and Transfer-Encoding from `text` are left out: the HTTP
// client frames the body itself, and a second framing would corrupt the request.
std::vector<std::pair<std::string, std::string>> request_headers(std::string_view text);

}  // namespace nuv::telemetry
