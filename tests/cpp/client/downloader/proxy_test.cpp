/*
 * Checks that resolve_proxy picks the proxy for a host from named variables, read through a lookup
 * function rather than the process environment. The cases cover which variable wins, which values
 * are passed over as unusable, and when NO_PROXY or no_proxy excludes the host so that no proxy is
 * returned.
 */
#include "client/downloader/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace nuv::client::downloader {
namespace {

// environment is every variable visible to one case; proxy is the expected result, with nullopt
// meaning no proxy.
struct Case {
  std::map<std::string, std::string> environment;
  std::string host;
  std::optional<std::string> proxy;
};

TEST(Proxy, FirstValidVariableInOrderUnlessExcluded) {
  const std::string host = "artifacts.example.com";
  // Surrounding whitespace is trimmed, and an ftp scheme or a scheme with no host is skipped.
  // Exclusions ignore case and match whole labels, so ample.com and facts.example.com do not cover
  // artifacts.example.com, and example.com does not cover example.com.evil.org. CIDR ranges apply
  // to IPv4 and IPv6 hosts, and localhost is not taken as 127.0.0.1.
  const Case cases[] = {
      {{}, host, std::nullopt},
      // The order: ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy.
      {{{"http_proxy", "h6:1"},
        {"HTTP_PROXY", "h5:1"},
        {"https_proxy", "h4:1"},
        {"HTTPS_PROXY", "h3:1"},
        {"all_proxy", "h2:1"},
        {"ALL_PROXY", "h1:1"}},
       host,
       "h1:1"},
      {{{"http_proxy", "h6:1"},
        {"HTTP_PROXY", "h5:1"},
        {"https_proxy", "h4:1"},
        {"HTTPS_PROXY", "h3:1"},
        {"all_proxy", "h2:1"}},
       host,
       "h2:1"},
      {{{"http_proxy", "h6:1"}, {"HTTP_PROXY", "h5:1"}, {"https_proxy", "h4:1"}, {"HTTPS_PROXY", "h3:1"}},
       host,
       "h3:1"},
      {{{"http_proxy", "h6:1"}, {"HTTP_PROXY", "h5:1"}, {"https_proxy", "h4:1"}}, host, "h4:1"},
      {{{"http_proxy", "h6:1"}, {"HTTP_PROXY", "h5:1"}}, host, "h5:1"},
      {{{"http_proxy", "http://h6:3128"}}, host, "http://h6:3128"},
      // Empty and invalid addresses are passed over.
      {{{"ALL_PROXY", ""},
        {"all_proxy", "ftp://h:21"},
        {"HTTPS_PROXY", "http://"},
        {"https_proxy", " socks5h://s:1080 "}},
       host,
       "socks5h://s:1080"},
      {{{"ALL_PROXY", "http://[::1]:8080"}}, host, "http://[::1]:8080"},
      {{{"ALL_PROXY", "bad host:1"}, {"http_proxy", "https://user:pw@p.example:443"}},
       host,
       "https://user:pw@p.example:443"},
      // Exclusions, from either spelling.
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "*"}}, host, std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"no_proxy", "other.org, example.com"}}, host, std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", ".example.com"}}, host, std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "*.EXAMPLE.com"}}, host, std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "artifacts.example.com"}}, host, std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "ample.com,facts.example.com,com.example"}}, host, "p:1"},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "example.com.evil.org", "p:1"},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "127.0.0.1", std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.0/8"}}, "127.3.2.1", std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "127.3.2.1", "p:1"},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "[::1]"}}, "::1", std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "fd00::/8"}}, "fd12::5", std::nullopt},
      {{{"ALL_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "localhost", "p:1"},
  };
  for (const Case& c : cases) {
    // The trace names the host and every variable, in the map's order.
    std::string trace = c.host + ":";
    for (const auto& [name, value] : c.environment) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    // A name absent from the case gives nullptr; found values point into c.environment, which
    // outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(resolve_proxy(c.host, lookup), c.proxy);
  }
}

}  // namespace
}  // namespace nuv::client::downloader
