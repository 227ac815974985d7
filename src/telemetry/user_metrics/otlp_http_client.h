#pragma once

#include <curl/curl.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "telemetry/utils/exporter_config.h"

namespace nuv::telemetry {

// One session's HTTP client for OTLP export: POSTs protobuf bodies to the session's
// endpoint with its headers, one request at a time, on the telemetry thread's event loop.
// libcurl's multi interface does the transfers and the loop watches its sockets and timer,
// so a slow collector never blocks another session. Plain http speaks HTTP/1.1; https
// verifies the server against the built-in roots and uses HTTP/2 when ALPN agrees.
// Redirects are not followed (they would carry the headers elsewhere) and no proxy is
// used. The connection is kept between requests.
class OtlpHttpClient {
 public:
  using Done = std::function<void(bool ok)>;

  // None when libcurl cannot make the handles.
  static std::unique_ptr<OtlpHttpClient> create(asio::io_context& io, const ExporterConfig& config);
  ~OtlpHttpClient();
  OtlpHttpClient(const OtlpHttpClient&) = delete;
  OtlpHttpClient& operator=(const OtlpHttpClient&) = delete;

  // Sends `body` with the config's header fields; `done` runs later on the loop, with true
  // for a 2xx answer and false for any other answer, a network or TLS error (a reply cut
  // off inside its header block included), or the timeout running out (a timeout of 0
  // fails at once). Only one request at a time.
  void post(std::shared_ptr<const std::string> body, Done done);

  // Abandons the request in flight, if any; its `done` never runs.
  void cancel() noexcept;

 private:
  struct SocketWatch;

  OtlpHttpClient(asio::io_context& io, std::chrono::milliseconds timeout);
  static size_t on_header(char* data, size_t size, size_t count, void* client);
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* client, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* client);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void forget(curl_socket_t fd) noexcept;
  void act(curl_socket_t fd, int events);
  void finish(bool ok);

  asio::io_context& io_;
  std::chrono::milliseconds timeout_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::shared_ptr<const std::string> body_;  // the request in flight keeps its body
  Done done_;
  bool in_flight_ = false;
  bool header_complete_ = false;  // the reply's final header block has ended
  std::shared_ptr<char> alive_;   // handlers hold a weak share: they find the client gone
};

}  // namespace nuv::telemetry
