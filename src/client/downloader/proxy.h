#pragma once

// The proxy of the downloader's requests, chosen from the standard environment
// variables in our own order (libcurl's differs) and handed to libcurl as is.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nuv::client::downloader {

// Reads an environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The proxy for a request to `host` (a name or an IP address, IPv6 without
// brackets): the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy that holds a valid proxy address, unless NO_PROXY or
// no_proxy excludes the host; nullopt for a direct connection.
//
// A valid address is a URL of scheme http, https, socks4, socks4a, socks5 or
// socks5h, or a bare host[:port] (an HTTP proxy), with a host. NO_PROXY lists,
// separated by commas: "*" (every host), host names (matching themselves and
// their subdomains; a leading "." or "*." is ignored) and IP addresses or
// networks ("10.0.0.0/8", "::1").
std::optional<std::string> resolve_proxy(std::string_view host, const EnvironmentLookup& environment);

// The same over the process environment.
std::optional<std::string> resolve_proxy(std::string_view host);

}  // namespace nuv::client::downloader
