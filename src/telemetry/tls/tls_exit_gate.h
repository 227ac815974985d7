#pragma once

// The exit gate of the library's libcurl and OpenSSL use.
//
// Our TLS threads (the telemetry thread, downloads on blocking threads) are never stopped
// before the process ends, and OpenSSL's process-wide state may be freed at exit by the
// OPENSSL_cleanup handler that OpenSSL registers with atexit when something else in the
// process (Python's ssl module, say) initialised it before us. Each of our threads holds
// the gate while it runs libcurl or OpenSSL code, and only then: never while it waits for
// the network. An atexit handler, registered after OpenSSL's and so run before it, closes
// the gate: a thread that tries to enter from then on stops there for good, and the handler
// waits until no thread is inside. That wait lasts at most the one libcurl or OpenSSL step
// in progress on each thread (CPU work of milliseconds); exit never waits for an export, a
// transfer or a thread to finish.

namespace nuv::tls {

// Holds the gate for the calling thread while it lives: made around each step that may run
// libcurl or OpenSSL code, never around a wait for the network. Once the gate is closed,
// making one blocks the thread for ever (it must not go back into OpenSSL), except on the
// thread that closed it: the one running exit, whose later exit handlers must not hang. A
// thread that already holds the gate may make another inside (a nested call): it passes.
// Cheap: an atomic counter and a thread-local depth, no allocation, no lock.
class ExitGateHold {
 public:
  ExitGateHold() noexcept;
  ~ExitGateHold();
  ExitGateHold(const ExitGateHold&) = delete;
  ExitGateHold& operator=(const ExitGateHold&) = delete;
};

// Registers close_exit_gate with atexit, once per process. Called when the library is
// loaded, right after OpenSSL's initialisation, so that the handler runs before any
// exit-time clean-up OpenSSL registered.
void install_exit_gate() noexcept;

// Closes the gate and returns once no other thread holds it. When the calling thread holds
// the gate itself (exit called from inside a libcurl callback), it returns without waiting.
// The atexit handler; tests call it directly, in a process of their own.
void close_exit_gate() noexcept;

}  // namespace nuv::tls
