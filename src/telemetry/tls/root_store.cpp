#include "telemetry/tls/root_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "telemetry/tls/builtin_roots.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::tls {

struct RootSet {
  std::atomic<STACK_OF(X509)*> certificates{nullptr};  // set once, when built; never freed
  STACK_OF(X509) * partial = nullptr;                  // under build_lock: the set being built
  std::atomic<size_t> roots_added{0};                  // changed under build_lock: built-in roots in `partial`
#if defined(NUV_TEST_HOOKS)
  const std::string* extra_roots_path = nullptr;  // none for the built-in roots alone
  RootSet* next = nullptr;                        // the next set with extra roots
#endif
};

namespace {

// Everything here is constant-initialised and trivially destroyed: no guard to leave in
// progress at a fork, nothing freed at exit while a thread of ours may still verify a peer.
// The certificates are never freed: the library's TLS threads are never stopped.
constinit RootSet builtin_set;
// Held only for one step of a build, and only holding the exit gate (see root_store.h).
constinit std::mutex build_lock;
constinit std::atomic<size_t> sets_built{0};

// Built-in roots parsed in one step of a build: a fork waits for one step, about 2 ms of
// CPU, where the whole set takes about 30.
constexpr size_t kRootsPerStep = 8;

void free_certificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

// Adds every certificate of the PEM text in `bio` to `certificates`; false when there is none
// or one does not parse. Leaves the thread's OpenSSL error queue as it found it (it may be
// libcurl's).
bool add_pem_certificates(STACK_OF(X509) * certificates, BIO* bio) {
  ERR_set_mark();
  bool any = false;
  bool added = true;
  while (added) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    // OpenSSL fills in a certificate's decoded extensions (key identifiers, constraints) at
    // its first check, unless that was done before: done here, before any connection shares
    // the certificate, the checks of concurrent handshakes only read it. A certificate with
    // extensions it cannot decode is kept: every chain to it fails its check, as before.
    static_cast<void>(X509_check_purpose(certificate, -1, 0));
    added = sk_X509_push(certificates, certificate) > 0;
    if (!added) X509_free(certificate);
    any = true;
  }
  // The read past the last certificate fails with "no start line": the text has ended.
  const unsigned long last = ERR_peek_last_error();
  const bool ended = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_pop_to_mark();
  return any && added && ended;
}

void publish(RootSet& roots, STACK_OF(X509) * certificates) {
  sets_built.fetch_add(1, std::memory_order_relaxed);
  roots.certificates.store(certificates, std::memory_order_release);
}

enum class Progress : uint8_t { kDone, kGoingOn, kFailed };

// Under build_lock: the next step of the build of the built-in set.
Progress builtin_build_step() {
  RootSet& roots = builtin_set;
  if (roots.certificates.load(std::memory_order_relaxed) != nullptr) return Progress::kDone;
  if (roots.partial == nullptr) {
    roots.partial = sk_X509_new_reserve(nullptr, static_cast<int>(kBuiltinRootCount));
    if (roots.partial == nullptr) return Progress::kFailed;
  }
  size_t added = roots.roots_added.load(std::memory_order_relaxed);
  const size_t end = std::min(added + kRootsPerStep, kBuiltinRootCount);
  for (; added < end; ++added) {
    BIO* bio = BIO_new_mem_buf(kBuiltinRoots[added], -1);
    const bool parsed = bio != nullptr && add_pem_certificates(roots.partial, bio);
    BIO_free(bio);
    if (!parsed) {  // out of memory: the next build starts afresh
      free_certificates(std::exchange(roots.partial, nullptr));
      roots.roots_added.store(0, std::memory_order_relaxed);
      return Progress::kFailed;
    }
    roots.roots_added.store(added + 1, std::memory_order_relaxed);
  }
  if (added < kBuiltinRootCount) return Progress::kGoingOn;
  publish(roots, std::exchange(roots.partial, nullptr));
  return Progress::kDone;
}

#if defined(NUV_TEST_HOOKS)
constinit RootSet* extra_root_sets = nullptr;  // under build_lock

// The built-in certificates (shared with the built-in set, not parsed again) and those of
// the file; a file that cannot be read adds none, as an empty one. One step: the file holds
// a few certificates.
STACK_OF(X509) * build_set_with_extra_roots(STACK_OF(X509) * builtin, const std::string& path) {
  STACK_OF(X509)* certificates = X509_chain_up_ref(builtin);
  if (certificates == nullptr) return nullptr;
  ERR_set_mark();
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio != nullptr) static_cast<void>(add_pem_certificates(certificates, bio));
  BIO_free(bio);
  ERR_pop_to_mark();
  return certificates;
}
#endif

// Under build_lock: the next step of the build of `roots`.
Progress build_step(RootSet& roots) {
#if defined(NUV_TEST_HOOKS)
  if (roots.extra_roots_path != nullptr) {
    if (roots.certificates.load(std::memory_order_relaxed) != nullptr) return Progress::kDone;
    STACK_OF(X509)* builtin = builtin_set.certificates.load(std::memory_order_relaxed);
    if (builtin == nullptr) return builtin_build_step() == Progress::kFailed ? Progress::kFailed : Progress::kGoingOn;
    STACK_OF(X509)* certificates = build_set_with_extra_roots(builtin, *roots.extra_roots_path);
    if (certificates == nullptr) return Progress::kFailed;
    publish(roots, certificates);
    return Progress::kDone;
  }
#endif
  return builtin_build_step();
}

// The certificates of `roots` once built, each step of the build made by `step`; null when a
// step fails.
template <class Step>
    STACK_OF(X509) * build(RootSet& roots, const Step& step) noexcept {
  for (;;) {
    STACK_OF(X509)* certificates = roots.certificates.load(std::memory_order_acquire);
    if (certificates != nullptr) return certificates;
    try {
      if (step() == Progress::kFailed) return nullptr;
    } catch (...) {  // the lock could not be taken
      return nullptr;
    }
  }
}

}  // namespace

RootSet& builtin_root_set() noexcept { return builtin_set; }

#if defined(NUV_TEST_HOOKS)
RootSet& root_set_with_extra_roots(std::string_view path) {
  const std::lock_guard lock(build_lock);
  RootSet** link = &extra_root_sets;
  for (; *link != nullptr; link = &(*link)->next) {
    if (*(*link)->extra_roots_path == path) return **link;
  }
  // Never freed, like the certificates.
  auto* roots = new RootSet;
  roots->extra_roots_path = new std::string(path);
  *link = roots;
  return *roots;
}
#endif

STACK_OF(X509) * root_certificates(RootSet& roots) noexcept {
  return build(roots, [&] {
    const std::lock_guard lock(build_lock);
    return build_step(roots);
  });
}

STACK_OF(X509) * prepare_root_certificates(RootSet& roots) noexcept {
  return build(roots, [&] {
    const ExitGateHold hold;
    const std::lock_guard lock(build_lock);
    return build_step(roots);
  });
}

size_t root_sets_built() noexcept { return sets_built.load(std::memory_order_relaxed); }

size_t builtin_roots_parsed() noexcept { return builtin_set.roots_added.load(std::memory_order_relaxed); }

}  // namespace nuv::tls
