/*
 * Picks a proxy for a host from environment variables: the first variable in a fixed order whose
 * trimmed value libcurl's URL parser accepts with a listed scheme and a host wins, and NO_PROXY or
 * no_proxy may then cancel it. Exclusion lists are split on commas, and each entry is matched as
 * an IP address or network when the host itself parses as an IP, otherwise as a domain suffix.
 * Both sides are ASCII-lowered before comparing.
 */
#include "client/downloader/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nuv::client::downloader {
namespace {

// One deleter for both kinds of memory libcurl's URL API hands out, so each unique_ptr frees with
// the matching call.
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(char* text) const { curl_free(text); }
};

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII-only lowering; bytes outside A-Z, UTF-8 included, pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool valid_proxy_address(std::string_view address) {
  if (address.empty()) return false;
  const std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return false;
  const std::string text(address);
  // CURLU_DEFAULT_SCHEME lets a bare host[:port] parse, and CURLU_NON_SUPPORT_SCHEME lets schemes
  // this libcurl cannot serve parse too, so the list below alone decides which schemes pass.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return false;
  }
  char* part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return false;
  const std::unique_ptr<char, UrlFree> scheme(part);
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  const std::string scheme_text = lower(scheme.get());
  bool known = false;
  for (std::string_view s : kSchemes) known = known || scheme_text == s;
  if (!known) return false;
  part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
  const std::unique_ptr<char, UrlFree> host(part);
  return host && host.get()[0] != '\0';
}

// An IPv4 or IPv6 address in network order; its length is 4 or 16, 0 if `text` is none.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  size_t length = 0;
};

// Tries IPv4 first, then IPv6; when neither parses, length stays 0, which is how callers tell a
// host name.
IpAddress parse_ip(std::string_view text) {
  IpAddress ip;
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 4;
  } else if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 16;
  }
  return ip;
}

bool ip_entry_matches(std::string_view entry, const IpAddress& host) {
  size_t prefix_bits = host.length * 8;
  const size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const std::string bits(entry.substr(slash + 1));
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(bits.c_str(), &end, 10);
    // A prefix that is empty, has trailing non-digits or exceeds the family's width, e.g. /33 for
    // IPv4, makes the entry match nothing.
    if (bits.empty() || *end != '\0' || parsed > host.length * 8) return false;
    prefix_bits = parsed;
    entry = entry.substr(0, slash);
  }
  const IpAddress network = parse_ip(entry);
  // An IPv4 entry never matches an IPv6 host or the reverse, and a name entry (length 0) matches
  // no IP host.
  if (network.length != host.length) return false;
  for (size_t i = 0; i < prefix_bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((network.bytes[i / 8] & mask) != (host.bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool excluded_by(std::string_view list, const std::string& host) {
  const IpAddress host_ip = parse_ip(host);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string entry = lower(trim(list.substr(0, comma)));
    // The list advances before any continue, so empty entries as in "a,,b" are skipped without
    // looping.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Brackets around an IPv6 entry are dropped to compare with the bare host; "[]" is too short
    // and kept.
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (host_ip.length != 0) {
      if (ip_entry_matches(entry, host_ip)) return true;
      continue;
    }
    // "*.example.com" and ".example.com" both reduce to "example.com"; a lone "." or "*." becomes
    // empty and is ignored.
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The suffix must follow a dot: example.com excludes a.example.com but not badexample.com.
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> resolve_proxy(std::string_view host, const EnvironmentLookup& environment) {
  static constexpr const char* kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                    "https_proxy", "HTTP_PROXY", "http_proxy"};
  std::optional<std::string> proxy;
  // An unset or invalid variable is passed over, so an unusable ALL_PROXY falls through to
  // HTTPS_PROXY and the rest.
  for (const char* name : kProxyVariables) {
    const char* value = environment(name);
    if (value == nullptr) continue;
    const std::string_view address = trim(value);
    if (valid_proxy_address(address)) {
      // The trimmed text is returned as given, not libcurl's parsed form.
      proxy = std::string(address);
      break;
    }
  }
  if (!proxy) return std::nullopt;
  // "Example.COM." thus compares as "example.com".
  std::string host_name = lower(host);
  while (!host_name.empty() && host_name.back() == '.') host_name.pop_back();
  // Either spelling excluding the host means a direct connection.
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* value = environment(name);
    if (value != nullptr && excluded_by(value, host_name)) return std::nullopt;
  }
  return proxy;
}

std::optional<std::string> resolve_proxy(std::string_view host) {
  return resolve_proxy(host, [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace nuv::client::downloader
