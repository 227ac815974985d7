/*
 * Tests the helpers that configure the OTLP metrics exporter: endpoint resolution, timeout
 * parsing, parsing and filtering of user headers, merging them with the exporter's own headers,
 * and reading the whole configuration from OTEL_ environment variables. Each table lists inputs
 * next to the expected result and prints the input when a case fails.
 */
#include "telemetry/utils/exporter_config.h"

#include <gtest/gtest.h>

#include "nuv.h"

namespace nuv::telemetry {
namespace {

TEST(ExporterConfig, EndpointComesFromTheFirstSourceThatIsAnHttpUrl) {
  struct Case {
    const char* metrics;
    const char* base;
    const char* expected;
  };
  // A metrics endpoint is used unchanged only when it is an http or https URL. Otherwise a valid
  // base gets "/v1/metrics" appended without doubling a trailing slash, and failing both, the
  // local default on port 4318 is used. An empty string counts as unset.
  const Case cases[] = {
      {nullptr, nullptr, "http://localhost:4318/v1/metrics"},
      {"http://c:9/custom", "http://b:1", "http://c:9/custom"},  // unchanged, nothing appended
      {nullptr, "http://b:1", "http://b:1/v1/metrics"},
      {nullptr, "https://b:1/otlp/", "https://b:1/otlp/v1/metrics"},
      {"not a url", "http://b:1", "http://b:1/v1/metrics"},
      {"not a url", "::", "http://localhost:4318/v1/metrics"},
      {"", nullptr, "http://localhost:4318/v1/metrics"},
      {"file:///etc/passwd", nullptr, "http://localhost:4318/v1/metrics"},  // only http(s) is sent to
      {nullptr, "ftp://b", "http://localhost:4318/v1/metrics"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_endpoint(c.metrics, c.base), c.expected)
        << (c.metrics ? c.metrics : "-") << " | " << (c.base ? c.base : "-");
  }
}

TEST(ExporterConfig, TimeoutIsAnUnsignedDecimalNumberOfMilliseconds) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  // Only digits are accepted, with an optional leading "+". The largest 64-bit value parses, and
  // one more overflows and is rejected. Signs, spaces and units are rejected.
  const Case cases[] = {
      {"2500", 2500},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"ten", std::nullopt},
      {" 5", std::nullopt},
      {"5s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_timeout_ms(c.text), c.ms) << c.text;
}

TEST(ExporterConfig, HeadersAreParsedDecodedAndFiltered) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Headers expected;
  };
  // Items are split at commas and trimmed. Values are percent-decoded, but a value that would not
  // be UTF-8 keeps its escapes undecoded, "%20" included. Any item whose decoded value holds a
  // control character or whose name is not an ASCII token is dropped entirely.
  const Case cases[] = {
      {"", {}},
      {"api-key=secret", {{"api-key", "secret"}}},
      {" a = 1 , b=2,c", {{"a", "1"}, {"b", "2"}}},  // trimmed; an item without "=" is skipped
      {"=v,k=,k2= ", {}},                            // empty key or value
      {"auth=Bearer%20token", {{"auth", "Bearer token"}}},
      {"k=a=b", {{"k", "a=b"}}},  // split at the first "="
      {"k=%E2%82%AC", {{"k", "\xE2\x82\xAC"}}},
      {"k=%FF%20x", {{"k", "%FF%20x"}}},  // not UTF-8 once decoded: kept as written
      {"k=100%", {{"k", "100%"}}},        // a lone "%" stays
      {"k=a%0D%0AX-Injected: 1", {}},     // CR LF after decoding: no header injection
      {"k=a%00b", {}},
      {"bad key=1,ok=2", {{"ok", "2"}}},  // a name must be a token
      {"k\r\nX: y=1", {}},
      {"caf\xC3\xA9=1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_headers(c.text), c.expected) << c.text;
}

TEST(ExporterConfig, RequestHeadersAreTheOwnOnesOverlaidOnceByNameAndKeepTheFraming) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The expected User-Agent combines the exporter's name with the SDK version that the library
  // reports.
  const std::string agent = std::string("nuv-sdk-otlp-exporter/") + nuv_get_sdk_version();
  struct Case {
    const char* text;
    Headers expected;
  };
  // The exporter's Content-Type and User-Agent come first. A user header with the same name,
  // matched without regard to case, replaces the exporter's header in its place and keeps the
  // user's spelling. Content-Length and Transfer-Encoding are dropped, and other headers follow in
  // first-seen order with their last value.
  const Case cases[] = {
      {"", {{"Content-Type", "application/x-protobuf"}, {"User-Agent", agent}}},
      {"content-TYPE=application/json",  // replaced in place, never sent twice
       {{"content-TYPE", "application/json"}, {"User-Agent", agent}}},
      {"USER-AGENT=a,x=1,X=2,user-agent=b",  // of repeated names the last counts
       {{"Content-Type", "application/x-protobuf"}, {"user-agent", "b"}, {"X", "2"}}},
      {"Content-Length=5,transfer-encoding=chunked,TRANSFER-ENCODING=gzip,host=h",  // the client frames the body
       {{"Content-Type", "application/x-protobuf"}, {"User-Agent", agent}, {"host", "h"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(request_headers(c.text), c.expected) << c.text;
}

TEST(ExporterConfig, EnvironmentHeadersReplaceTheUserAgentAndCompressionRefusesTheExporter) {
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_HEADERS", "user-agent=mine,x=1", 1);
  auto config = exporter_config_from_environment();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "application/x-protobuf"}, {"user-agent", "mine"}, {"x", "1"}}));
  // With no timeout variable set, the timeout is expected to be 10 000 ms.
  EXPECT_EQ(config->timeout, std::chrono::milliseconds(10'000));
  ::unsetenv("OTEL_EXPORTER_OTLP_METRICS_HEADERS");

  ::setenv("OTEL_EXPORTER_OTLP_COMPRESSION", "", 1);
  // Setting the compression variable at all, even to an empty value, makes the function return no
  // configuration.
  EXPECT_FALSE(exporter_config_from_environment());
  ::unsetenv("OTEL_EXPORTER_OTLP_COMPRESSION");
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE", "Delta", 1);
  // "Delta" is accepted as a temporality preference; "sum" is not, so the configuration is
  // refused.
  EXPECT_TRUE(exporter_config_from_environment());
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE", "sum", 1);
  EXPECT_FALSE(exporter_config_from_environment());
  ::unsetenv("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE");
}

}  // namespace
}  // namespace nuv::telemetry
