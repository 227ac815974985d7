/*
 * Runs each session's export schedule on the telemetry event loop. start builds the user metrics
 * and arms a timer, and each tick exports and then re-arms it. shutdown cancels the timer and the
 * exporter and calls final_export, which resends any pending batch, exports one fresh collection
 * and then lets finish drop the metrics and the guard. Callbacks hold a shared_ptr to the task,
 * which keeps it alive until its last step.
 */
#include "telemetry/thread/session_task.h"

#include <asio/post.hpp>
#include <cstdio>
#include <random>

#include "nuv.h"
#include "telemetry/user_metrics/otlp_encoding.h"

namespace nuv::telemetry {

std::string random_session_id() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (unsigned char& x : b) x = static_cast<unsigned char>(byte(device));
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the version-4 UUID layout.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 36 characters plus the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::chrono::milliseconds final_export_time_limit(const SessionTaskInputs& inputs) noexcept {
  return inputs.exporter ? 2 * inputs.exporter->timeout : std::chrono::milliseconds::zero();
}

void export_metrics(asio::io_context& io, const std::shared_ptr<UserMetrics>& metrics, std::function<void()> done) {
  std::shared_ptr<const std::string> batch;
  try {
    batch = std::make_shared<const std::string>(encode_export_request(metrics->meter->collect()));
  } catch (...) {
    // Posted rather than called, so done always runs from the loop and never inside this call.
    asio::post(io, std::move(done));  // a failed collection exports nothing
    return;
  }
  metrics->pending_batch = batch;
  // The callback holds the metrics only weakly. It clears the pending batch only when the export
  // succeeded and no newer batch has replaced it.
  metrics->exporter->post(batch, [weak = std::weak_ptr<UserMetrics>(metrics), batch, done = std::move(done)](bool ok) {
    const auto alive = weak.lock();
    if (ok && alive && alive->pending_batch == batch) alive->pending_batch.reset();
    done();
  });
}

SessionTask::SessionTask(asio::io_context& io, SessionTaskInputs inputs, RunningTaskGuard guard)
    : io_(io), inputs_(std::move(inputs)), guard_(std::move(guard)), timer_(io) {}

void SessionTask::start() {
  started_ = true;
  if (inputs_.exporter) {
    try {
      std::string session_id = inputs_.session_id ? *inputs_.session_id : random_session_id();
      metrics_ = build_user_metrics(io_, *inputs_.exporter, std::move(session_id),
                                    format_sdk_version(nuv_get_sdk_version(), inputs_.wrapper_kind), inputs_.model_id,
                                    std::move(inputs_.snapshot_reader));
    } catch (...) {
      metrics_.reset();
    }
  }
  // A shutdown that arrived before start only set stopped_, so the final export happens here
  // instead.
  if (stopped_) return final_export();
  if (!metrics_) return;  // no metrics: the task only waits for its shutdown
  // Scheduling from now makes the first export immediate.
  next_tick_ = std::chrono::steady_clock::now();
  wait_for_tick();
}

void SessionTask::wait_for_tick() {
  timer_.expires_at(next_tick_);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    if (error || self->stopped_) return;
    export_metrics(self->io_, self->metrics_, [self] {
      if (self->stopped_) return;
      const auto period =
          self->inputs_.export_interval.count() > 0 ? self->inputs_.export_interval : std::chrono::milliseconds(60'000);
      // Advances from the scheduled time, not from when the export finished, so ticks stay on a
      // fixed grid. A non-positive interval falls back to 60 seconds.
      self->next_tick_ += period;
      self->wait_for_tick();
    });
  });
}

void SessionTask::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (!started_) return;  // start() sees the shutdown and goes straight to the final export
  timer_.cancel();
  if (metrics_) metrics_->exporter->cancel();  // its batch stays pending
  final_export();
}

void SessionTask::final_export() {
  if (!metrics_) return finish();
  auto then_fresh = [self = shared_from_this()] {
    export_metrics(self->io_, self->metrics_, [self] { self->finish(); });
  };
  if (auto pending = std::exchange(metrics_->pending_batch, nullptr)) {
    metrics_->exporter->post(std::move(pending), [then_fresh](bool) { then_fresh(); });
  } else {
    then_fresh();
  }
}

void SessionTask::finish() {
  metrics_.reset();
  guard_.reset();
}

}  // namespace nuv::telemetry
