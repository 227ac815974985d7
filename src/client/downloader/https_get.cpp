#include "client/downloader/https_get.h"

#include <curl/curl.h>

#include <memory>

#include "client/downloader/proxy.h"
#include "telemetry/tls/https_tls.h"

namespace nuv::client::downloader {
namespace {

constexpr long kMaxRedirects = 10;

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};
using Url = std::unique_ptr<CURLU, CurlFree>;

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

struct Transfer {
  CURL* handle;
  const BodySink* sink;
  std::optional<std::string> stopped;  // why the transfer was stopped from the callback
  bool status_checked = false;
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
  }
  try {
    transfer->stopped = (*transfer->sink)(std::string_view(data, bytes));
  } catch (const std::exception& error) {  // nothing may unwind through libcurl
    transfer->stopped = error.what();
  }
  return transfer->stopped ? 0 : bytes;
}

}  // namespace

std::optional<std::string> https_get(const std::string& base_url, std::string_view relative, const BodySink& sink) {
  std::string error;
  const Url base = parse_url(base_url, error);
  if (!base) return error;
  const Url url = parse_url(base_url + std::string(relative), error);
  if (!url) return error;
  const Origin expected = origin_of(base.get());
  const Origin origin = origin_of(url.get());
  if (origin.scheme != expected.scheme || origin.host != expected.host || origin.port != expected.port) {
    return "address leaves the artifact server: " + base_url + std::string(relative);
  }

  tls::ensure_curl_initialised();
  const std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return std::string("cannot create an HTTPS request");
  CURL* h = handle.get();

  // The host as the proxy rules compare it: IPv6 without brackets.
  std::string host = origin.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::optional<std::string> proxy = resolve_proxy(host);

  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{h, &sink, std::nullopt};
  CURLcode code = tls::configure_tls(h);
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  // Our choice of proxy only: an empty proxy means a direct connection, and an
  // empty exclusion list keeps libcurl from reading no_proxy itself.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_WRITEFUNCTION, on_write);
  set(CURLOPT_WRITEDATA, &transfer);
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  code = curl_easy_perform(h);
  if (transfer.stopped) return transfer.stopped;
  if (code != CURLE_OK) return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (is_error_status(status)) return "http status: " + std::to_string(status);
  return std::nullopt;
}

}  // namespace nuv::client::downloader
