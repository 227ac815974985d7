#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/measurement/metrics_snapshot.h"
#include "telemetry/session/wrapper_kind.h"
#include "telemetry/thread/telemetry_runtime.h"
#include "telemetry/triple_buffer/triple_buffer.h"
#include "telemetry/user_metrics/user_metrics.h"
#include "telemetry/utils/exporter_config.h"

namespace nuv::telemetry {

// What a session hands to its task when it starts.
struct SessionTaskInputs {
  TripleBufferReader<MetricsSnapshot> snapshot_reader;
  SdkWrapperKind wrapper_kind = 0;
  std::string model_id;
  std::optional<std::string> session_id;  // none: drawn at random when the task starts
  std::chrono::milliseconds export_interval{60'000};
  std::optional<ExporterConfig> exporter;  // none: the session runs without metrics
};

// A session's work on the telemetry thread: builds its metrics, exports at once and then
// every interval on a fixed schedule (late ticks fire back to back, none is skipped), and
// at shutdown abandons the export in flight and makes the final export: the batch that
// did not get through, then a fresh collection. Every member runs on the telemetry thread.
class SessionTask : public std::enable_shared_from_this<SessionTask> {
 public:
  SessionTask(asio::io_context& io, SessionTaskInputs inputs, RunningTaskGuard guard);

  void start();
  // The session ended; runs once.
  void shutdown();

 private:
  void wait_for_tick();
  void final_export();
  void finish();

  asio::io_context& io_;
  SessionTaskInputs inputs_;
  std::optional<RunningTaskGuard> guard_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point next_tick_;
  std::shared_ptr<UserMetrics> metrics_;
  bool started_ = false;
  bool stopped_ = false;
};

// The longest a task's final export takes once the telemetry thread runs it: the batch that
// did not get through, then a fresh one, each bounded by the exporter's timeout. Zero for a
// session without an exporter, which has nothing to send.
std::chrono::milliseconds final_export_time_limit(const SessionTaskInputs& inputs) noexcept;

// One collection and its export: the batch is kept as pending until it got through.
// `done` runs on the loop when the export ended, whatever its result.
void export_metrics(asio::io_context& io, const std::shared_ptr<UserMetrics>& metrics, std::function<void()> done);

// A random version-4 UUID in its usual text form.
std::string random_session_id();

}  // namespace nuv::telemetry
