#pragma once

// Stopping a download from outside while it waits on the network: the transfer
// asks the caller's check now and then, on the downloading thread, and ends
// when the check answers true.

#include <chrono>
#include <exception>
#include <functional>

namespace nuv::client::downloader {

// Asked on the downloading thread, between the steps of a transfer (never from
// inside libcurl), about once per kCancelCheckInterval, also while the server
// sends nothing. True stops the download. An empty check is never asked.
using CancelCheck = std::function<bool()>;

inline constexpr std::chrono::milliseconds kCancelCheckInterval{100};

// Thrown by a download whose CancelCheck answered true, once the transfer has
// been aborted and its temporary file removed. Not a DownloadError: nothing
// failed, the caller asked to stop.
class DownloadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the download was cancelled"; }
};

}  // namespace nuv::client::downloader
