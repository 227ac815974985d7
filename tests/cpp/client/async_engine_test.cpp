#include "client/async_engine.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/worker_pool.h"
#include "support/forked_child.h"

namespace nuv::client {
namespace {

// Holds calls in the engine until opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_for_caller() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What a fake engine reports; shared with the engine, which a pool thread may
// destroy after the test has received its last outcome.
struct Record {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> calls{0};
  Gate* gate = nullptr;
  std::string destroyed_on;
  std::atomic<bool> destroyed{false};
};

// Stands in for Processor: scales the samples by 2, fails before initialise.
class FakeEngine {
 public:
  explicit FakeEngine(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  FakeEngine(FakeEngine&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  ~FakeEngine() {
    if (record_ == nullptr) return;
    record_->destroyed_on = thread_name();
    record_->destroyed = true;
  }

  void initialize(const AudioConfig&) {
    enter();
    initialized_ = true;
    leave();
  }
  void process(float* samples, size_t count) {
    if (!initialized_) throw SdkError(SdkErrorKind::NotInitialized);
    enter();
    if (record_->gate != nullptr) record_->gate->wait();
    for (size_t i = 0; i < count; ++i) samples[i] *= 2.0f;
    leave();
  }
  void terminate_session() {}
  // How many calls are inside the engine: 0 unless the mutex failed.
  int get_context() const { return record_->inside.load(); }

 private:
  void enter() {
    const int now = record_->inside.fetch_add(1) + 1;
    int most = record_->most_inside.load();
    while (now > most && !record_->most_inside.compare_exchange_weak(most, now)) {
    }
    record_->calls.fetch_add(1);
  }
  void leave() { record_->inside.fetch_sub(1); }

  std::shared_ptr<Record> record_;
  bool initialized_ = false;
};

using FakeAsync = AsyncEngine<FakeEngine>;

// A receiver that hands its outcome to a future.
template <class T>
std::pair<std::unique_ptr<WaitingReceiver<T>>, std::future<Outcome<T>>> receiver() {
  auto r = std::make_unique<WaitingReceiver<T>>();
  auto f = r->outcome();
  return {std::move(r), std::move(f)};
}

void initialize(const FakeAsync& engine) {
  run_and_wait<Done>([&](auto r) { return engine.initialize(AudioConfig{48000, 480, false}, std::move(r)); }).take();
}

// Initialises `engine`, then starts a process call and returns once its job
// holds the mutex, waiting inside the engine until `gate` opens.
std::pair<std::shared_ptr<PendingCall>, std::future<Outcome<std::vector<float>>>> held_job(const FakeAsync& engine,
                                                                                           Record& record, Gate& gate) {
  initialize(engine);
  record.gate = &gate;
  auto [r, f] = receiver<std::vector<float>>();
  auto call = engine.process({1.0f}, std::move(r));
  call->start();
  gate.wait_for_caller();
  return {std::move(call), std::move(f)};
}

TEST(AsyncEngineConcurrent, ProcessesOnAPoolThreadAndFailsBeforeInitialise) {
  auto record = std::make_shared<Record>();
  FakeAsync engine(FakeEngine{record});
  auto before = run_and_wait<std::vector<float>>([&](auto r) { return engine.process({1.0f}, std::move(r)); });
  EXPECT_THROW(before.take(), SdkError);
  EXPECT_EQ(record->calls.load(), 0);

  initialize(engine);
  auto after = run_and_wait<std::vector<float>>([&](auto r) { return engine.process({1.0f, -3.0f}, std::move(r)); });
  EXPECT_EQ(after.take(), (std::vector<float>{2.0f, -6.0f}));
  EXPECT_EQ(record->calls.load(), 2);
}

TEST(AsyncEngine, ConcurrentCallsOnOneObjectRunOneAtATime) {
  auto record = std::make_shared<Record>();
  FakeAsync engine(FakeEngine{record});
  initialize(engine);
  std::vector<std::future<Outcome<std::vector<float>>>> results;
  std::vector<std::thread> callers;
  std::mutex results_mutex;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto [r, f] = receiver<std::vector<float>>();
        engine.process({static_cast<float>(t * 100 + i)}, std::move(r))->start();
        std::lock_guard lock(results_mutex);
        results.push_back(std::move(f));
      }
    });
  }
  for (auto& c : callers) c.join();
  for (auto& r : results) EXPECT_EQ(r.get().take().size(), 1u);
  EXPECT_EQ(record->calls.load(), 201);
  EXPECT_EQ(record->most_inside.load(), 1);
}

TEST(AsyncEngine, ConcurrentCancelOfAQueuedCallRunsNoJobAndOfARunningOneKeepsItsOutcome) {
  auto record = std::make_shared<Record>();
  Gate gate;
  FakeAsync engine(FakeEngine{record});
  auto [running, first] = held_job(engine, *record, gate);

  auto [queued_receiver, queued] = receiver<std::vector<float>>();
  auto waiting = engine.process({5.0f}, std::move(queued_receiver));
  waiting->start();
  waiting->cancel();
  running->cancel();  // too late: its job runs to its end
  waiting.reset();    // the cancelled call and its receiver go; nothing was sent

  gate.open();
  EXPECT_EQ(first.get().take(), std::vector<float>{2.0f});
  EXPECT_THROW(queued.get(), std::future_error);  // broken promise: never received
  EXPECT_EQ(record->calls.load(), 2);             // initialise and the first process only
}

TEST(AsyncEngineConcurrent, ACallCancelledBeforeItStartsNeverQueues) {
  auto record = std::make_shared<Record>();
  FakeAsync engine(FakeEngine{record});
  initialize(engine);
  auto [r, f] = receiver<Done>();
  auto call = engine.terminate_session(std::move(r));
  call->cancel();
  call->start();
  call.reset();
  EXPECT_THROW(f.get(), std::future_error);
  EXPECT_EQ(record->calls.load(), 1);
}

TEST(AsyncEngine, ConcurrentReleaseWhileAJobRunsDestroysTheEngineOnThePoolThreadAfterIt) {
  auto record = std::make_shared<Record>();
  Gate gate;
  std::future<Outcome<std::vector<float>>> result;
  {
    FakeAsync engine(FakeEngine{record});
    result = held_job(engine, *record, gate).second;
  }  // the object's own reference goes while the job runs
  EXPECT_FALSE(record->destroyed.load());
  gate.open();
  EXPECT_EQ(result.get().take(), std::vector<float>{2.0f});
  while (!record->destroyed.load()) std::this_thread::yield();
  EXPECT_EQ(record->destroyed_on, "nuv-processing-");
}

TEST(AsyncEngine, ConcurrentGetContextWaitsForTheRunningJob) {
  auto record = std::make_shared<Record>();
  Gate gate;
  FakeAsync engine(FakeEngine{record});
  auto [call, f] = held_job(engine, *record, gate);
  auto context = std::async(std::launch::async, [&] { return engine.get_context(); });
  // Not a timing assertion: the pause only gives a get_context that did not
  // wait the chance to run while the job is inside the engine.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate.open();
  EXPECT_EQ(context.get(), 0);
  EXPECT_EQ(f.get().take(), std::vector<float>{2.0f});
}

// Returns once every pool thread but `held` ones has ended the job it ran: each
// free thread takes one of these jobs, and the jobs wait for each other. A job
// drops its object's reference just after sending the result, so without this
// a pool thread may still hold it when the caller goes on.
void settle_pool(size_t held) {
  struct Meet final : PoolJob {
    explicit Meet(std::shared_ptr<std::latch> shared) : meeting(std::move(shared)) {}
    void run() noexcept override { meeting->arrive_and_wait(); }
    std::shared_ptr<std::latch> meeting;
  };
  WorkerPool& pool = worker_pool();
  const auto free = static_cast<std::ptrdiff_t>(pool.size() - held);
  auto all = std::make_shared<std::latch>(free + 1);
  for (std::ptrdiff_t i = 0; i < free; ++i) pool.submit(std::make_unique<Meet>(all));
  all->arrive_and_wait();
}

// A forked child has none of the parent's pool threads. There, an object idle at the
// fork and one made in the child process on a pool of the child's own, and are
// destroyed as usual; an object whose job ran at the fork refuses every call, and
// releasing it there does not destroy the engine that job is using in the parent.
TEST(AsyncEngineAcrossFork, AChildWorksWithIdleAndNewObjectsAndRefusesOneWhoseJobRanAtTheFork) {
  if (!nuv::testing::kForkedChildrenStartThreads) GTEST_SKIP() << "a forked child cannot start threads here";
  auto idle_record = std::make_shared<Record>();
  auto busy_record = std::make_shared<Record>();
  std::optional<FakeAsync> idle(FakeAsync(FakeEngine{idle_record}));
  std::optional<FakeAsync> busy(FakeAsync(FakeEngine{busy_record}));
  initialize(*idle);
  Gate gate;
  auto job = held_job(*busy, *busy_record, gate);
  settle_pool(1);  // so the idle object's last job holds no reference into the child
  const int code = nuv::testing::run_in_forked_child([&] {
    auto twice = [](const FakeAsync& engine) {
      auto outcome = run_and_wait<std::vector<float>>([&](auto r) { return engine.process({1.5f}, std::move(r)); });
      return outcome.ok() && outcome.take() == std::vector<float>{3.0f};
    };
    if (!twice(*idle)) return 1;
    auto new_record = std::make_shared<Record>();
    FakeAsync made_here(FakeEngine{new_record});
    initialize(made_here);
    if (!twice(made_here)) return 2;
    try {
      busy->process({1.0f}, receiver<std::vector<float>>().first)->start();
      return 3;
    } catch (const LeftByFork&) {
    }
    try {
      busy->get_context();
      return 4;
    } catch (const LeftByFork&) {
    }
    idle.reset();
    busy.reset();
    job.first.reset();
    // The child's pool thread drops the idle object's last reference after its
    // result; the parent's time limit bounds the wait.
    while (!idle_record->destroyed.load()) std::this_thread::yield();
    return busy_record->destroyed.load() ? 6 : 0;
  });
  EXPECT_EQ(code, 0);
  gate.open();
  EXPECT_EQ(job.second.get().take(), std::vector<float>{2.0f});
  EXPECT_EQ(busy_record->calls.load(), 2);
}

}  // namespace
}  // namespace nuv::client
