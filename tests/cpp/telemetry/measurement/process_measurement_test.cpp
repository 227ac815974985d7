#include "telemetry/measurement/process_measurement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nuv::telemetry {
namespace {

// An updater with its buffer's reader, as a session start makes them.
struct Hand {
  Hand() {
    auto halves = make_triple_buffer(MetricsSnapshot{});
    updater =
        std::make_unique<MetricsUpdater>(MetricsUpdater{TelemetrySettings{}, std::move(halves.writer), {}, nullptr});
    reader.emplace(std::move(halves.reader));
  }
  // One call with `clipped` input samples, `energy` of signal and noise each, at 48 kHz.
  // `earlier` moves the call's start back, making it that much longer.
  void call(std::uint64_t clipped, double energy, std::uint64_t frame_size = 480, std::uint64_t rate = 48000,
            std::chrono::nanoseconds earlier = {}) {
    ProcessMeasurement m = measurement_begin(updater.get());
    m.start_instant -= earlier;
    m.call.process_calls = 1;
    m.call.input_clipping_samples = clipped;
    m.call.output_clipping_samples = 2 * clipped;
    m.call.signal_energy = energy;
    m.call.noise_energy = energy;
    m.call.sample_rate = rate;
    m.call.frame_size = frame_size;
    m.call.output_delay = clipped;  // a current field that differs per call
    measurement_publish(m, updater.get());
  }
  std::unique_ptr<MetricsUpdater> updater;
  std::optional<TripleBufferReader<MetricsSnapshot>> reader;
};

TEST(ProcessMeasurement, WithoutAnUpdaterItIsInert) {
  ProcessMeasurement m = measurement_begin(nullptr);
  EXPECT_FALSE(m.active);
  measurement_publish(m, nullptr);  // nothing to publish into; must not crash
}

TEST(ProcessMeasurement, UntakenCallsAreFoldedIntoTheNextSnapshot) {
  Hand hand;
  hand.updater->settings.snr_speech_threshold = 0.25f;
  EXPECT_EQ(measurement_begin(hand.updater.get()).snr_speech_threshold, 0.25f);

  hand.call(3, 1.5, 480, 48000, std::chrono::milliseconds(50));
  hand.call(5, 2.0);
  const MetricsSnapshot* s = hand.reader->read_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->process_calls, 2u);
  EXPECT_EQ(s->input_clipping_samples, 8u);
  EXPECT_EQ(s->output_clipping_samples, 16u);
  EXPECT_EQ(s->signal_energy, 3.5);
  EXPECT_EQ(s->noise_energy, 3.5);
  EXPECT_EQ(s->output_delay, 5u);                      // current fields: the newest call's
  EXPECT_GE(s->process_duration_max_ns, 50'000'000u);  // the first call's, kept
  EXPECT_GT(s->process_duration_sum_ns, s->process_duration_max_ns);
  EXPECT_EQ(s->realtime_violations, 1u);
  EXPECT_EQ(hand.reader->read_new(), nullptr);

  hand.call(7, 1.0);  // taken since: this snapshot holds the new call only
  s = hand.reader->read_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->process_calls, 1u);
  EXPECT_EQ(s->input_clipping_samples, 7u);
  EXPECT_EQ(s->process_duration_sum_ns, s->process_duration_max_ns);
}

TEST(ProcessMeasurement, AnOverrunIsACallLongerThanItsBlock) {
  struct Case {
    std::uint64_t duration, frame_size, rate;
    bool overrun;
  };
  const Case cases[] = {
      {10'000'000, 480, 48000, false},  // exactly the block's 10 ms
      {10'000'001, 480, 48000, true},  {0, 0, 48000, false},          {1, 0, 48000, true},
      {~0ull, 480, 0, false},  // no rate: no budget
      {6'250'000, 100, 16000, false},  {6'250'001, 100, 16000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exceeds_budget(c.duration, c.frame_size, c.rate), c.overrun) << c.duration << " " << c.frame_size;
  }
  // A call with an empty block and no time budget left counts, one without a rate never.
  Hand hand;
  hand.call(0, 0.0, 0, 48000);
  hand.call(0, 0.0, 480, 0);
  const MetricsSnapshot* s = hand.reader->read_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->realtime_violations, s->process_duration_max_ns > 0 ? 1u : 0u);
}

// The audio thread publishes while the telemetry thread takes snapshots: every call and
// every clipped sample arrives exactly once, the maximum is never lost, and the current
// fields are those of the newest call in the snapshot.
TEST(ProcessMeasurementConcurrent, SnapshotsConserveEveryCall) {
  constexpr std::uint64_t kLongEvery = 997;  // these calls last at least kLong
  constexpr auto kLong = std::chrono::milliseconds(2);
  Hand hand;
  std::atomic<bool> done{false};
  std::uint64_t calls = 0;
  std::uint64_t clipped = 0;
  std::thread audio([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 64; ++i) {
        ++calls;
        clipped += calls % 5;
        ProcessMeasurement m = measurement_begin(hand.updater.get());
        if (calls % kLongEvery == 0) m.start_instant -= kLong;
        m.call.process_calls = 1;
        m.call.input_clipping_samples = calls % 5;
        m.call.processed_ms = calls;  // a running total, as the core reports it
        m.call.sample_rate = 48000;
        m.call.frame_size = 480;
        measurement_publish(m, hand.updater.get());
      }
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t taken_calls = 0, taken_clipped = 0, newest = 0, max_seen = 0, sum_ns = 0;
  for (bool finished = false; !finished;) {
    finished = done.load(std::memory_order_acquire);
    const MetricsSnapshot* s = hand.reader->read_new();
    if (s == nullptr) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(s->processed_ms - newest, s->process_calls) << "a take covers exactly the calls since the last";
    ASSERT_LE(s->process_duration_max_ns, s->process_duration_sum_ns);
    ASSERT_LE(s->realtime_violations, s->process_calls);
    const bool holds_long_call = s->processed_ms / kLongEvery > newest / kLongEvery;
    if (holds_long_call) {
      ASSERT_GE(s->process_duration_max_ns, std::uint64_t(kLong.count()) * 1000000u);
    }
    newest = s->processed_ms;
    taken_calls += s->process_calls;
    taken_clipped += s->input_clipping_samples;
    sum_ns += s->process_duration_sum_ns;
    max_seen = std::max(max_seen, s->process_duration_max_ns);
  }
  audio.join();
  EXPECT_EQ(taken_calls, calls);
  EXPECT_EQ(taken_clipped, clipped);
  EXPECT_EQ(newest, calls);
  EXPECT_LE(max_seen, sum_ns);
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace nuv::telemetry
