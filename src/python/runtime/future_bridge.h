#pragma once

// The awaitable bridge: turns a client-library call that runs off the caller's
// thread into an asyncio future of the caller's running event loop.
//
// On the caller's thread (lock held) the bridge makes the future, hooks its
// cancellation to the call and starts the call, which requests the object's
// mutex without waiting and runs its job on the worker pool. Its outcome arrives on whatever thread sends it (a
// worker-pool thread) and moves on as a new runtime task, which takes the interpreter lock through InterpreterAccess,
// converts the outcome, and schedules the future's completion with the loop's call_soon_threadsafe. A loop closed by
// then is ignored; after shutdown_runtime the future is abandoned, never completed.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "client/async_engine.h"
#include "python/binding/py_ref.h"
#include "python/runtime/interpreter_access.h"
#include "python/runtime/module_runtime.h"

namespace nuv::python {

// A future of the calling thread's running event loop; without one, the
// event loop's RuntimeError. Lock held.
struct LoopFuture {
  PyRef loop;
  PyRef future;
};
LoopFuture new_loop_future();

// Has `call` cancelled (on the loop's thread) when `future` is cancelled.
void cancel_with_future(PyObject* future, std::shared_ptr<client::PendingCall> call);

// A blocking task that did not complete: the awaitable fails with RuntimeError
// "Task error: " and the description.
class TaskFailure : public std::runtime_error {
 public:
  explicit TaskFailure(const std::string& description) : std::runtime_error("Task error: " + description) {}
};

// The exception object of a failed outcome (SdkError: its class; TaskFailure:
// RuntimeError; an internal fault: the internal-fault exception). Lock held.
PyRef exception_object(const std::exception_ptr& error);

// Completes `future` on `loop` from a runtime thread holding the lock: with
// `result` when `ok`, else with the exception `result`; a future cancelled by
// then is left alone. Never throws; a closed loop is not an error.
void schedule_completion(PyObject* loop, PyObject* future, bool ok, PyObject* result) noexcept;

// Receives a call's outcome and completes the future with it. `Convert` turns
// the value into the future's result (lock held; may throw like any binding).
template <class T>
class FutureReceiver final : public client::Receiver<T> {
 public:
  using Convert = PyRef (*)(T&&);

  FutureReceiver(std::weak_ptr<ModuleRuntime> runtime, const LoopFuture& target, Convert convert)
      : runtime_(std::move(runtime)),
        loop_(SharedPyRef::borrow(target.loop.get())),
        future_(SharedPyRef::borrow(target.future.get())),
        convert_(convert) {}

  void receive(client::Outcome<T> outcome) noexcept override {
    // The pool thread only hands over: the Python work is a runtime task.
    auto task = [loop = std::move(loop_), future = std::move(future_), convert = convert_,
                 outcome = std::move(outcome)]() mutable { complete(loop, future, convert, outcome); };
    try {
      if (const auto runtime = runtime_.lock()) runtime->spawn(std::move(task));
    } catch (...) {
      // No memory for the task: the future stays pending, as after a shut-down.
    }
  }

 private:
  static void complete(SharedPyRef& loop, SharedPyRef& future, Convert convert, client::Outcome<T>& outcome) noexcept {
    InterpreterAccess access;
    if (!access) return;  // the interpreter is finalising: Python state is left alone
    keep_thread_state();
    bool ok = outcome.ok();
    PyRef result;
    try {
      result = ok ? convert(outcome.take()) : exception_object(outcome.error());
    } catch (...) {
      ok = false;
      result = exception_object(std::current_exception());
    }
    schedule_completion(loop.get(), future.get(), ok, result.get());
    // Dropped while the lock is held, not again through the gate.
    result = PyRef();
    future.reset();
    loop.reset();
  }

  std::weak_ptr<ModuleRuntime> runtime_;
  SharedPyRef loop_;
  SharedPyRef future_;
  Convert convert_;
};

// The whole awaitable: makes the future, makes the call with a receiver that
// completes it, hooks cancellation and starts the call.
// Lock held; raises after shutdown_runtime or without a running loop, and then
// starts nothing.
template <class T, class MakeCall>
PyRef start_awaitable(MakeCall&& make_call, typename FutureReceiver<T>::Convert convert);

// The awaitable of blocking work (a download): a runtime task hands `work` to
// the runtime's pool for blocking tasks, and its value (through `convert`) or
// its SdkError completes the future; any other failure of `work` is a
// TaskFailure. Cancelling the future only stops the waiting: started work runs
// to its end. Lock held; raises after shutdown_runtime or without a running
// loop, and then starts nothing.
template <class T, class Work>
PyRef start_blocking_awaitable(Work&& work, typename FutureReceiver<T>::Convert convert);

}  // namespace nuv::python

#include "python/runtime/runtime_slot.h"

namespace nuv::python {

template <class T, class MakeCall>
PyRef start_awaitable(MakeCall&& make_call, typename FutureReceiver<T>::Convert convert) {
  std::shared_ptr<ModuleRuntime> runtime = current_runtime();
  LoopFuture target = new_loop_future();
  std::shared_ptr<client::PendingCall> call = make_call(std::make_unique<FutureReceiver<T>>(runtime, target, convert));
  cancel_with_future(target.future.get(), call);
  // Requesting the mutex never blocks (a busy mutex queues the request), so it
  // is made right here rather than from a runtime task: one thread hand-off
  // less per await. The library call itself runs on the worker pool.
  call->start();
  return std::move(target.future);
}

template <class T, class Work>
PyRef start_blocking_awaitable(Work&& work, typename FutureReceiver<T>::Convert convert) {
  std::shared_ptr<ModuleRuntime> runtime = current_runtime();
  LoopFuture target = new_loop_future();
  // Shared: the runtime keeps its tasks in copyable functions.
  auto receiver = std::make_shared<FutureReceiver<T>>(runtime, target, convert);
  auto blocking = [receiver, work = std::forward<Work>(work)]() mutable {
    client::Outcome<T> outcome = [&] {
      try {
        return client::Outcome<T>::success(work());
      } catch (const client::SdkError&) {
        return client::Outcome<T>::failure(std::current_exception());
      } catch (const std::exception& error) {
        return client::Outcome<T>::failure(std::make_exception_ptr(TaskFailure(error.what())));
      }
    }();
    receiver->receive(std::move(outcome));
  };
  const bool spawned = runtime->spawn(
      [weak = std::weak_ptr<ModuleRuntime>(runtime), receiver, blocking = std::move(blocking)]() mutable {
        const auto running = weak.lock();
        if (!running) return;
        try {
          running->spawn_blocking(std::move(blocking));
        } catch (const std::system_error& error) {
          receiver->receive(client::Outcome<T>::failure(std::make_exception_ptr(
              client::InternalFault(std::string("OS can't spawn worker thread: ") + error.code().message()))));
        }
      });
  if (!spawned) raise(PyExc_RuntimeError, "the nuv_sdk asynchronous runtime has been shut down");
  return std::move(target.future);
}

}  // namespace nuv::python
