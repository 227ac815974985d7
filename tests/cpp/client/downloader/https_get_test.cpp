/*
 * Tests https_get against a loopback listener that accepts connections but never answers. Proxy
 * variables are cleared so the client connects to it directly. The cancel callback records when it
 * is called and returns true on its third call. The test expects DownloadCancelled, exactly three
 * checks, and gaps of at least kCancelCheckInterval between checks, the first measured from the
 * start.
 */
#include "client/downloader/https_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/downloader/cancel.h"

namespace nuv::client::downloader {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener that nobody serves: the system completes the connection,
// and the TLS handshake then waits for an answer that never comes.
class SilentServer {
 public:
  // The zeroed address has port 0, so the system picks a free port; getsockname reads it back. On
  // any failure port_ stays 0 and the test is marked failed.
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(HttpsGet, CancelCheckIsAskedWhileTheServerIsSilentAndItsTrueEndsTheTransfer) {
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    ::unsetenv(name);
  }
  const SilentServer server;
  std::vector<Clock::time_point> asked;
  const CancelCheck cancel = [&] {
    asked.push_back(Clock::now());
    // Returning true only at the third call lets the size assertion show that no check follows the
    // one that cancelled.
    return asked.size() == 3;
  };
  const BodySink sink = [](std::string_view) -> std::optional<std::string> {
    ADD_FAILURE() << "a silent server sent a body";
    return std::nullopt;
  };
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(https_get(server.base_url(), "manifest.json", sink, cancel), DownloadCancelled);
  ASSERT_EQ(asked.size(), 3u);
  // Never more often than the interval: each check may take the caller's locks.
  Clock::time_point previous = start;
  for (const Clock::time_point at : asked) {
    EXPECT_GE(at - previous, kCancelCheckInterval);
    previous = at;
  }
  // A generous bound that only stops a hung transfer from stalling the run.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));  // a hang guard only
}

}  // namespace
}  // namespace nuv::client::downloader
