#include "telemetry/session/telemetry_session.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <functional>
#include <mutex>
#include <new>

#include "telemetry/thread/session_task.h"
#include "telemetry/thread/telemetry_runtime.h"
#include "telemetry/utils/exporter_config.h"

namespace nuv::telemetry {

// One-shot: firing wakes the session task on the telemetry thread. Dropping a signal that
// never fired fires it, so a task never outlives every handle of its session.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(std::function<void()> sender) : sender_(std::move(sender)) {}
  ~ShutdownSignal() { fire(); }
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  void fire() noexcept {
    std::function<void()> sender;
    {
      const std::lock_guard lock(lock_);
      sender.swap(sender_);
    }
    if (sender) sender();
  }

  // In a forked child: the task belongs to the parent's telemetry thread, which this process
  // does not have. Its sender, and the task it holds, are left as they are (never run, never
  // destroyed): both reach into the parent's event loop, whose locks the fork may have
  // caught held.
  void abandon() noexcept {
    const std::lock_guard lock(lock_);
    if (sender_) new (std::nothrow) std::function<void()>(std::move(sender_));
    sender_ = nullptr;
  }

 private:
  std::mutex lock_;
  std::function<void()> sender_;
};

struct TelemetrySession {
  TelemetrySession(TelemetryRuntime& runtime_, std::function<void()> sender)
      : shutdown(std::move(sender)), runtime(&runtime_) {}
  ~TelemetrySession() {
    if (inherited()) shutdown.abandon();
  }
  TelemetrySession(const TelemetrySession&) = delete;
  TelemetrySession& operator=(const TelemetrySession&) = delete;
  // Made in the process this one was forked from.
  [[nodiscard]] bool inherited() const noexcept { return runtime->process != ::getpid(); }
  ShutdownSignal shutdown;
  TelemetryRuntime* runtime;
  std::atomic<bool> ended{false};
};

std::unique_ptr<MetricsUpdater> telemetry_session_start(const TelemetrySettings& settings, std::string_view model_id) {
  if (!settings.enable) return nullptr;
  try {
    auto [writer, reader] = make_triple_buffer(MetricsSnapshot{});
    SessionTaskInputs inputs{.snapshot_reader = std::move(reader)};
    inputs.wrapper_kind = telemetry_wrapper_kind();
    inputs.model_id = std::string(model_id);
    inputs.session_id = settings.session_id;
    inputs.export_interval = settings.export_interval;
    // Read here, on the creating thread: the telemetry thread never reads the environment,
    // which the application may be changing meanwhile.
    inputs.exporter = exporter_config_from_environment();

    TelemetryRuntime* runtime = telemetry_runtime_get();
    if (runtime == nullptr) return nullptr;

    asio::io_context& io = runtime->io;
    const std::chrono::milliseconds time_limit = final_export_time_limit(inputs);
    auto task = std::make_shared<SessionTask>(
        io, std::move(inputs), RunningTaskGuard(runtime->tasks, runtime->tasks.task_started(time_limit)));
    auto session =
        std::make_shared<TelemetrySession>(*runtime, [&io, task] { asio::post(io, [task] { task->shutdown(); }); });
    auto updater = std::make_unique<MetricsUpdater>(MetricsUpdater{settings, std::move(writer), {}, session});
    asio::post(io, [task] { task->start(); });
    runtime->live_sessions.fetch_add(1, std::memory_order_acq_rel);
    return updater;
  } catch (...) {
    return nullptr;  // telemetry never fails a creation
  }
}

void telemetry_session_end(MetricsUpdater& updater) noexcept {
  TelemetrySession& session = *updater.session;
  if (session.ended.exchange(true, std::memory_order_acq_rel)) return;
  if (session.inherited()) {
    // Its task and the sessions it would wait for run in the parent: nothing here to end.
    session.shutdown.abandon();
    return;
  }
  session.shutdown.fire();
  if (session.runtime->live_sessions.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The last live session: wait for the final exports of every session task, for as long
  // as the slowest of them may take.
  session.runtime->tasks.wait_for_started_tasks();
}

}  // namespace nuv::telemetry
