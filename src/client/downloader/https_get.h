#pragma once

// One blocking HTTPS GET to the artifact server, as the downloader makes them:
// no headers of its own, no time-outs, at most 10 redirects and only to https
// addresses, the proxy of resolve_proxy for the host of each address (the
// first and every redirect's), the built-in root certificates, and statuses
// 400 to 599 as failures.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/downloader/cancel.h"

namespace nuv::client::downloader {

// Takes each piece of the response body as it arrives; returns a description
// to stop the transfer with it, nullopt to go on.
using BodySink = std::function<std::optional<std::string>(std::string_view piece)>;

// GET of `base_url` followed by `relative` (appended as text). The address must
// keep the base address's scheme, host and port, or nothing is requested.
// Returns nullopt on success, else the description of the failure: the sink's,
// "http status: {code}", or the HTTPS client's. `cancel` is asked as
// CancelCheck says; when it answers true the transfer is aborted and
// DownloadCancelled thrown.
std::optional<std::string> https_get(const std::string& base_url, std::string_view relative, const BodySink& sink,
                                     const CancelCheck& cancel);

}  // namespace nuv::client::downloader
