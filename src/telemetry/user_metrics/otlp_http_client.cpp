#include "telemetry/user_metrics/otlp_http_client.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <string_view>

#include "telemetry/tls/https_tls.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::telemetry {

// Every entry into libcurl that may reach OpenSSL (making the handles, starting, driving and
// abandoning a request, freeing the handles: a handshake, a certificate check, closing a
// connection) runs holding the TLS exit gate; the loop's waits for the sockets and the timer
// do not. The process's exit waits for at most the step in progress, never for an export.

struct OtlpHttpClient::SocketWatch {
  SocketWatch(asio::io_context& io, curl_socket_t socket) : fd(socket), descriptor(io, socket) {}
  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;  // watches curl's socket; curl owns and closes it
  int what = 0;                               // CURL_POLL_IN / OUT as curl last asked
  bool reading = false;
  bool writing = false;
};

OtlpHttpClient::OtlpHttpClient(asio::io_context& io, std::chrono::milliseconds timeout)
    : io_(io), timeout_(timeout), timer_(io), alive_(std::make_shared<char>()) {}

std::unique_ptr<OtlpHttpClient> OtlpHttpClient::create(asio::io_context& io, const ExporterConfig& config) {
  const bool https = config.endpoint.rfind("https:", 0) == 0;
  // Outside the gate: its steps hold it one by one. Plain http needs no roots.
  if (https) nuv::tls::prepare_trusted_roots();
  const nuv::tls::ExitGateHold hold;
  std::unique_ptr<OtlpHttpClient> client(new OtlpHttpClient(io, config.timeout));
  client->multi_ = curl_multi_init();
  client->easy_ = curl_easy_init();
  if (client->multi_ == nullptr || client->easy_ == nullptr) return nullptr;

  // No "Expect: 100-continue" round trip before the body.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : config.headers) {
    if (headers == nullptr) break;
    std::string line = name;
    line.append(": ").append(value);
    headers = curl_slist_append(headers, line.c_str());
  }
  if (headers == nullptr) return nullptr;
  client->headers_ = headers;

  CURL* easy = client->easy_;
  CURLM* multi = client->multi_;
  bool ok = nuv::tls::configure_tls(easy) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_URL, config.endpoint.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, https ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1) ==
                CURLE_OK &&
            curl_easy_setopt(
                easy, CURLOPT_WRITEFUNCTION,
                +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; }) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OtlpHttpClient::on_header) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, client.get()) == CURLE_OK &&
            curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &OtlpHttpClient::on_socket) == CURLM_OK &&
            curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, client.get()) == CURLM_OK &&
            curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OtlpHttpClient::on_timer) == CURLM_OK &&
            curl_multi_setopt(multi, CURLMOPT_TIMERDATA, client.get()) == CURLM_OK;
  if (!ok) return nullptr;
  return client;
}

OtlpHttpClient::~OtlpHttpClient() {
  const nuv::tls::ExitGateHold hold;
  cancel();
  // Closing the cached connections reports their sockets through on_socket.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
  while (!sockets_.empty()) forget(sockets_.begin()->first);
}

void OtlpHttpClient::post(std::shared_ptr<const std::string> body, Done done) {
  const nuv::tls::ExitGateHold hold;
  cancel();
  auto fail = [this](Done d) { asio::post(io_, [d = std::move(d)] { d(false); }); };
  // A zero timeout would mean "none" to libcurl: a request that must end at once fails.
  if (timeout_.count() == 0) return fail(std::move(done));
  body_ = std::move(body);
  done_ = std::move(done);
  header_complete_ = false;
  if (curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size())) != CURLE_OK ||
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_->data()) != CURLE_OK ||
      curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    body_.reset();
    return fail(std::exchange(done_, nullptr));
  }
  in_flight_ = true;
}

void OtlpHttpClient::cancel() noexcept {
  if (!in_flight_) return;
  in_flight_ = false;
  {
    const nuv::tls::ExitGateHold hold;
    curl_multi_remove_handle(multi_, easy_);
  }
  done_ = nullptr;
  body_.reset();
}

size_t OtlpHttpClient::on_header(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<OtlpHttpClient*>(client);
  const std::string_view line(data, size * count);
  // Each response (an interim 1xx one too) starts with its status line and ends with an
  // empty line; curl hands over whole lines only.
  if (line.starts_with("HTTP/")) {
    self->header_complete_ = false;
  } else if (line == "\r\n" || line == "\n") {
    self->header_complete_ = true;
  }
  return size * count;
}

int OtlpHttpClient::on_socket(CURL*, curl_socket_t fd, int what, void* client, void*) {
  auto* self = static_cast<OtlpHttpClient*>(client);
  if (what == CURL_POLL_REMOVE) {
    self->forget(fd);
    return 0;
  }
  std::shared_ptr<SocketWatch>& watch = self->sockets_[fd];
  try {
    if (!watch) watch = std::make_shared<SocketWatch>(self->io_, fd);
  } catch (...) {
    self->sockets_.erase(fd);
    return -1;  // the loop cannot watch it: curl fails the transfer
  }
  watch->what = what;
  self->arm(watch);
  return 0;
}

int OtlpHttpClient::on_timer(CURLM*, long timeout_ms, void* client) {
  auto* self = static_cast<OtlpHttpClient*>(client);
  self->timer_.cancel();
  if (timeout_ms < 0) return 0;
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait([self, alive = std::weak_ptr<char>(self->alive_)](const asio::error_code& error) {
    if (error || alive.expired()) return;
    self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void OtlpHttpClient::arm(const std::shared_ptr<SocketWatch>& watch) {
  const std::weak_ptr<char> alive = alive_;
  auto on_ready = [this, watch, alive](bool read) {
    return [this, watch, alive, read](const asio::error_code& error) {
      (read ? watch->reading : watch->writing) = false;
      if (error || alive.expired() || watch->what == 0) return;
      act(watch->fd, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      if (watch->what != 0) arm(watch);
    };
  };
  if ((watch->what & CURL_POLL_IN) != 0 && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, on_ready(true));
  }
  if ((watch->what & CURL_POLL_OUT) != 0 && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, on_ready(false));
  }
}

void OtlpHttpClient::forget(curl_socket_t fd) noexcept {
  const auto it = sockets_.find(fd);
  if (it == sockets_.end()) return;
  it->second->what = 0;
  asio::error_code ignored;
  it->second->descriptor.cancel(ignored);
  it->second->descriptor.release();  // curl closes the socket itself
  sockets_.erase(it);
}

void OtlpHttpClient::act(curl_socket_t fd, int events) {
  const nuv::tls::ExitGateHold hold;  // finish() below runs inside it too
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE || message->easy_handle != easy_ || !in_flight_) continue;
    // libcurl reports success and the status of a reply whose connection closed inside its
    // header block: without the empty line that ends it, the reply is a network failure.
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    finish(message->data.result == CURLE_OK && header_complete_ && status >= 200 && status < 300);
    return;  // finish() removed the handle, which ends the messages of this transfer
  }
}

void OtlpHttpClient::finish(bool ok) {
  in_flight_ = false;
  curl_multi_remove_handle(multi_, easy_);
  body_.reset();
  // Run on the loop, outside libcurl and this client: the callback may release the client.
  asio::post(io_, [done = std::exchange(done_, nullptr), ok] {
    if (done) done(ok);
  });
}

}  // namespace nuv::telemetry
