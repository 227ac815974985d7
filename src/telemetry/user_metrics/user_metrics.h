#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "telemetry/measurement/metrics_snapshot.h"
#include "telemetry/session/wrapper_kind.h"
#include "telemetry/triple_buffer/triple_buffer.h"
#include "telemetry/user_metrics/meter.h"
#include "telemetry/user_metrics/otlp_http_client.h"
#include "telemetry/utils/exporter_config.h"

namespace nuv::telemetry {

// The metrics of one session: the meter with the fifteen usage instruments, fed from the
// session's newest snapshot at every collection, and the exporter that sends them. Lives
// on the telemetry thread.
struct UserMetrics {
  std::unique_ptr<Meter> meter;
  std::unique_ptr<OtlpHttpClient> exporter;
  // The last collected body whose export has not succeeded; sent again by the final export.
  std::shared_ptr<const std::string> pending_batch;
};

// Builds a session's metrics; none when the exporter cannot be built (the session then
// runs without metrics). The three texts become the attributes session.id, sdk.version and
// model.id of every measurement.
std::shared_ptr<UserMetrics> build_user_metrics(asio::io_context& io, const ExporterConfig& config,
                                                std::string session_id, std::string sdk_version, std::string model_id,
                                                TripleBufferReader<MetricsSnapshot> reader);

// Records every usage instrument from one snapshot, as a collection does.
void record_snapshot(Meter& meter, const MetricsSnapshot& snapshot);

// The sdk.version attribute: the version text, "-", the wrapper kind's name.
std::string format_sdk_version(std::string_view version, SdkWrapperKind kind);
std::string_view sdk_wrapper_kind_name(SdkWrapperKind kind) noexcept;

}  // namespace nuv::telemetry
