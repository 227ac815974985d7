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
//
// A fork is the same moment for OpenSSL's locks: a child has only the forking thread, so a
// lock that another thread held inside OpenSSL at the fork stays locked in the child for
// good, and the child's first TLS use (ours or anyone's) hangs on it. A pthread_atfork
// handler therefore holds new steps back while a fork is under way and lets the fork go on
// once no other thread is inside; the gate opens again in the parent and in the child. A
// fork waits for the steps under way and no longer. Nothing inside a step may wait for
// anything the forking thread can hold, the interpreter lock included (os.fork holds it).

namespace nuv::tls {

// Holds the gate for the calling thread while it lives: made around each step that may run
// libcurl or OpenSSL code, never around a wait for the network. While a fork is under way,
// making one waits (holding nothing) until the fork is over. Once the gate is closed, making
// one blocks the thread for ever (it must not go back into OpenSSL), except on the thread
// that closed it: the one running exit, whose later exit handlers must not hang. A thread
// that already holds the gate may make another inside (a nested call): it passes.
// Cheap: an atomic counter and a thread-local depth, no lock. The first hold on a thread
// other than the main one also arranges for OpenSSL's clean-up of that thread's own state,
// when the thread ends, to run inside the gate (a small allocation, once per thread).
class ExitGateHold {
 public:
  ExitGateHold() noexcept;
  ~ExitGateHold();
  ExitGateHold(const ExitGateHold&) = delete;
  ExitGateHold& operator=(const ExitGateHold&) = delete;
};

// Registers close_exit_gate with atexit and the fork handlers with pthread_atfork, once per
// process. Called when the library is loaded, right after OpenSSL's initialisation, so that
// the exit handler runs before any exit-time clean-up OpenSSL registered.
void install_exit_gate() noexcept;

// Closes the gate and returns once no other thread holds it. When the calling thread holds
// the gate itself (exit called from inside a libcurl callback), it returns without waiting.
// The atexit handler; tests call it directly, in a process of their own.
void close_exit_gate() noexcept;

// Whether a fork is under way: its handler in the forking thread has begun to hold new steps
// back and the fork has not yet returned. Exposed for tests.
bool exit_gate_fork_under_way() noexcept;

}  // namespace nuv::tls
