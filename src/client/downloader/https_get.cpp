#include "client/downloader/https_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "client/downloader/proxy.h"
#include "telemetry/tls/https_tls.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::client::downloader {
namespace {

constexpr long kMaxRedirects = 10;

// Every libcurl call that may reach OpenSSL (making, driving, detaching and freeing the
// handles: a handshake, a certificate check, closing a connection) runs holding the TLS exit
// gate; waiting for the network (curl_multi_poll), asking the caller's cancel check and
// handing the body to the caller's sink (which may write to storage) do not. The process's
// exit, and a fork, wait for at most the step in progress, never for the transfer or a
// write.

struct CurlFree {
  void operator()(CURL* handle) const {
    const tls::ExitGateHold hold;
    curl_easy_cleanup(handle);
  }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};
using Url = std::unique_ptr<CURLU, CurlFree>;

// CURL and CURLM are both void.
struct MultiFree {
  void operator()(CURLM* multi) const {
    const tls::ExitGateHold hold;
    curl_multi_cleanup(multi);
  }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  const std::unique_ptr<char, CurlFree> owned(text);
  return text;
}

// Parses `text`; on failure returns null and describes why in `error`.
Url parse_url(const std::string& text, std::string& error) {
  Url url(curl_url());
  if (!url) {
    error = "out of memory";
    return nullptr;
  }
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (code != CURLUE_OK) {
    error = std::string("invalid address: ") + curl_url_strerror(code);
    return nullptr;
  }
  return url;
}

Origin origin_of(CURLU* url) {
  return {url_part(url, CURLUPART_SCHEME), url_part(url, CURLUPART_HOST),
          url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

bool is_redirect_status(long status) { return status >= 300 && status <= 399; }

// While its body arrives: whether the response sends the request on (a 3xx
// status with a Location that is not empty).
bool is_redirect(CURL* handle, long status) {
  if (!is_redirect_status(status)) return false;
  curl_header* location = nullptr;
  return curl_easy_header(handle, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
         location->value != nullptr && location->value[0] != '\0';
}

// Once a request has ended: the address its response sends it on to (the
// Location, made absolute by libcurl); empty when the response is the last.
std::string redirect_of(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_redirect_status(status)) return {};
  char* location = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  return location != nullptr ? location : "";
}

// How much of a response body a transfer holds for its sink at most; a larger piece
// of libcurl's is taken whole when nothing is held.
constexpr size_t kHeldBodyLimit = size_t{1} << 20;  // 1 MiB

// A request's body travels from libcurl to the sink through `held`: libcurl's write
// callback runs inside curl_multi_perform, inside the TLS gate, where nothing may wait
// for storage (a write to a network file system gone away can take minutes), so it only
// holds the bytes back, and the sink gets them once libcurl has returned.
struct Transfer {
  CURL* handle;
  const BodySink* sink;
  std::optional<std::string> stopped;  // why the transfer was stopped
  bool status_checked = false;
  bool redirected = false;  // a redirect's body, which nobody reads
  std::string held;         // body bytes not yet given to the sink
  bool paused = false;      // libcurl holds a piece back until the transfer goes on

  void start_request() {
    status_checked = false;
    redirected = false;
    held.clear();
    paused = false;
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!transfer->status_checked) {
    transfer->status_checked = true;
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (is_error_status(status)) {
      transfer->stopped = "http status: " + std::to_string(status);
      return 0;
    }
    transfer->redirected = is_redirect(transfer->handle, status);
  }
  if (transfer->redirected) return bytes;
  // Full: libcurl keeps this piece and hands it over again once the transfer goes on.
  if (!transfer->held.empty() &&
      (transfer->held.size() >= kHeldBodyLimit || bytes > kHeldBodyLimit - transfer->held.size())) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    transfer->held.append(data, bytes);
  } catch (const std::exception& error) {  // nothing may unwind through libcurl
    transfer->stopped = error.what();
    return 0;
  }
  return bytes;
}

// The easy handle's membership of the multi handle, for one request.
class Added {
 public:
  Added(CURLM* multi, CURL* handle) : multi_(multi), handle_(handle), code_(add(multi, handle)) {}
  ~Added() {
    if (code_ != CURLM_OK) return;
    const tls::ExitGateHold hold;
    curl_multi_remove_handle(multi_, handle_);
  }
  Added(const Added&) = delete;
  Added& operator=(const Added&) = delete;
  CURLMcode code() const { return code_; }

 private:
  static CURLMcode add(CURLM* multi, CURL* handle) {
    const tls::ExitGateHold hold;
    return curl_multi_add_handle(multi, handle);
  }

  CURLM* multi_;
  CURL* handle_;
  CURLMcode code_;
};

// Asks the caller's check at most once per kCancelCheckInterval.
class CancelTimer {
 public:
  explicit CancelTimer(const CancelCheck& cancel)
      : cancel_(cancel), next_(std::chrono::steady_clock::now() + kCancelCheckInterval) {}

  // Throws DownloadCancelled when the check, due now, says to stop.
  void check() {
    if (!cancel_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kCancelCheckInterval;
    if (cancel_()) throw DownloadCancelled();
  }

  // How long a wait for the network may last before the next check.
  int wait_ms() const { return cancel_ ? static_cast<int>(kCancelCheckInterval.count()) : 1000; }

 private:
  const CancelCheck& cancel_;
  std::chrono::steady_clock::time_point next_;
};

// Gives the held bytes to the sink, outside the gate and outside libcurl; asks the
// cancel check first when it is due. False when the sink stopped the transfer.
bool hand_over(Transfer& transfer, CancelTimer& timer) {
  if (transfer.stopped) return false;  // by on_write
  if (transfer.held.empty()) return true;
  timer.check();
  try {
    transfer.stopped = (*transfer.sink)(transfer.held);
  } catch (const std::exception& error) {
    transfer.stopped = error.what();
  }
  transfer.held.clear();
  return !transfer.stopped;
}

// Runs one request on `handle` to its end, waking at least every
// CancelTimer::wait_ms() to ask the check; returns libcurl's result. The body
// reaches the sink between the steps, outside the gate.
CURLcode perform(CURLM* multi, Transfer& transfer, CancelTimer& timer) {
  CURL* handle = transfer.handle;
  const Added added(multi, handle);
  if (added.code() != CURLM_OK) return CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    CURLMcode code = CURLM_OK;
    {
      const tls::ExitGateHold hold;
      code = curl_multi_perform(multi, &running);
    }
    if (code != CURLM_OK) return CURLE_FAILED_INIT;
    if (!hand_over(transfer, timer)) return CURLE_WRITE_ERROR;
    if (transfer.paused) {
      // Going on may hand the piece held back to on_write at once, inside the gate.
      transfer.paused = false;
      CURLcode resumed = CURLE_OK;
      {
        const tls::ExitGateHold hold;
        resumed = curl_easy_pause(handle, CURLPAUSE_CONT);
      }
      if (resumed != CURLE_OK) return resumed;
      continue;  // what libcurl held back may be all there is to read: no wait for the network
    }
    if (running == 0) break;
    timer.check();
    // Waiting for the network, outside the gate.
    if (curl_multi_poll(multi, nullptr, 0, timer.wait_ms(), nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

// The host as the proxy rules compare it: IPv6 without brackets.
std::string proxy_host(CURLU* url) {
  std::string host = url_part(url, CURLUPART_HOST);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::optional<std::string> https_get(const std::string& base_url, std::string_view relative, const BodySink& sink,
                                     const CancelCheck& cancel) {
  std::string error;
  const Url base = parse_url(base_url, error);
  if (!base) return error;
  Url url = parse_url(base_url + std::string(relative), error);
  if (!url) return error;
  const Origin expected = origin_of(base.get());
  const Origin origin = origin_of(url.get());
  if (origin.scheme != expected.scheme || origin.host != expected.host || origin.port != expected.port) {
    return "address leaves the artifact server: " + base_url + std::string(relative);
  }

  tls::ensure_curl_initialised();
  tls::prepare_trusted_roots();  // outside the gate: its steps hold it one by one
  std::unique_ptr<CURLM, MultiFree> multi;
  std::unique_ptr<CURL, CurlFree> handle;
  {
    const tls::ExitGateHold hold;
    multi.reset(curl_multi_init());
    handle.reset(curl_easy_init());
  }
  if (!multi || !handle) return std::string("cannot create an HTTPS request");
  CURL* h = handle.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{h, &sink, std::nullopt};
  CURLcode code = tls::configure_tls(h);
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed here, not by libcurl, so that each address gets the
  // proxy its own host calls for.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  // Our choice of proxy only: an empty exclusion list keeps libcurl from
  // reading no_proxy itself.
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_WRITEFUNCTION, on_write);
  set(CURLOPT_WRITEDATA, &transfer);
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  CancelTimer timer(cancel);
  for (long redirects = 0;; ++redirects) {
    const std::optional<std::string> proxy = resolve_proxy(proxy_host(url.get()));
    error_buffer[0] = '\0';
    transfer.start_request();
    set(CURLOPT_CURLU, url.get());
    // An empty proxy means a direct connection.
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

    code = perform(multi.get(), transfer, timer);
    if (transfer.stopped) return transfer.stopped;
    if (code != CURLE_OK) return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    const std::string next = redirect_of(h);
    if (next.empty()) break;
    if (redirects == kMaxRedirects) return "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
    url = parse_url(next, error);
    if (!url) return error;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (is_error_status(status)) return "http status: " + std::to_string(status);
  return std::nullopt;
}

}  // namespace nuv::client::downloader
