#include "telemetry/tls/root_store.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/forked_child.h"
#include "telemetry/tls/builtin_roots.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::tls {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate builtin_root(size_t index) {
  BIO* bio = BIO_new_mem_buf(kBuiltinRoots[index], -1);
  Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return certificate;
}

// A self-signed certificate of a made-up authority: a root nobody trusts.
Certificate stranger_root() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Certificate certificate(X509_new());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* common_name = reinterpret_cast<const unsigned char*>("nuv stranger root");
  const bool made = key != nullptr && X509_set_version(certificate.get(), 2) == 1 &&
                    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600) != nullptr &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1 &&
                    X509_set_issuer_name(certificate.get(), name) == 1 &&
                    X509_set_pubkey(certificate.get(), key) == 1 && X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  EVP_PKEY_free(key);
  if (!made) certificate.reset();
  return certificate;
}

// The result of checking `certificate` (as a whole chain) as a connection does, against
// `roots`, at any time: some built-in roots expire while the library is in use.
int verification_of(STACK_OF(X509) * roots, X509* certificate) {
  X509_STORE* store = X509_STORE_new();  // the connection's own, as libcurl sets it up
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  int result = -1;
  if (store != nullptr && context != nullptr &&
      X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1 &&
      X509_STORE_CTX_init(context, store, certificate, nullptr) == 1) {
    X509_STORE_CTX_set0_trusted_stack(context, roots);
    X509_STORE_CTX_set_flags(context, X509_V_FLAG_NO_CHECK_TIME);
    result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
  }
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return result;
}

size_t certificates_in(STACK_OF(X509) * roots) { return static_cast<size_t>(sk_X509_num(roots)); }

// A file of PEM certificates, removed with the object.
class PemFile {
 public:
  explicit PemFile(X509* certificate)
      : path_(std::filesystem::temp_directory_path() /
              ("nuv-roots-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".pem")) {
    FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) return;
    PEM_write_X509(file, certificate);
    std::fclose(file);
  }
  ~PemFile() { std::filesystem::remove(path_); }
  PemFile(const PemFile&) = delete;
  PemFile& operator=(const PemFile&) = delete;
  const std::string& path() const { return path_.native(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

STACK_OF(X509) * held_roots(RootSet& roots) {
  const ExitGateHold hold;
  return root_certificates(roots);
}

TEST(RootStore, TheBuiltinStoreHoldsEveryBuiltinRootAndIsBuiltOnce) {
  STACK_OF(X509)* store = held_roots(builtin_root_set());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(certificates_in(store), kBuiltinRootCount);
  const size_t built = root_sets_built();
  EXPECT_GE(built, 1u);
  EXPECT_EQ(held_roots(builtin_root_set()), store);
  EXPECT_EQ(root_sets_built(), built);
}

TEST(RootStore, TheBuiltinStoreTrustsItsRootsAndNoOtherSelfSignedOne) {
  STACK_OF(X509)* store = held_roots(builtin_root_set());
  ASSERT_NE(store, nullptr);
  for (size_t i : {size_t{0}, kBuiltinRootCount / 2, kBuiltinRootCount - 1}) {
    const Certificate root = builtin_root(i);
    ASSERT_TRUE(root);
    EXPECT_EQ(verification_of(store, root.get()), X509_V_OK) << i;
  }
  const Certificate stranger = stranger_root();
  ASSERT_TRUE(stranger);
  EXPECT_EQ(verification_of(store, stranger.get()), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

TEST(RootStore, ExtraRootsAreTrustedBesideTheBuiltinOnesInTheirOwnStoreOnly) {
  const Certificate stranger = stranger_root();
  ASSERT_TRUE(stranger);
  const PemFile file(stranger.get());
  STACK_OF(X509)* builtin = held_roots(builtin_root_set());
  ASSERT_NE(builtin, nullptr);
  const size_t built = root_sets_built();
  RootSet* roots = nullptr;
  {
    const ExitGateHold hold;
    roots = &root_set_with_extra_roots(file.path());
    EXPECT_EQ(&root_set_with_extra_roots(file.path()), roots);  // one set per file name
  }
  STACK_OF(X509)* store = held_roots(*roots);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(root_sets_built(), built + 1);  // the built-in roots are not parsed again
  EXPECT_EQ(certificates_in(store), kBuiltinRootCount + 1);
  EXPECT_EQ(verification_of(store, stranger.get()), X509_V_OK);
  EXPECT_EQ(verification_of(store, builtin_root(0).get()), X509_V_OK);
  EXPECT_EQ(verification_of(builtin, stranger.get()), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  EXPECT_EQ(held_roots(*roots), store);
  EXPECT_EQ(root_sets_built(), built + 1);
}

// Threads that set up their first connections at the same moment build each store once.
TEST(RootStoreConcurrent, ThreadsThatFindTheStoresUnbuiltBuildEachOnce) {
  const Certificate stranger = stranger_root();
  ASSERT_TRUE(stranger);
  const PemFile file(stranger.get());
  RootSet* roots = nullptr;
  {
    const ExitGateHold hold;
    roots = &root_set_with_extra_roots(file.path());
  }
  const size_t built = root_sets_built();
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<STACK_OF(X509)*> builtin(kThreads), extra(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Half start with the set with extra roots, which builds the built-in one within.
      if (t % 2 == 0) extra[t] = held_roots(*roots);
      builtin[t] = held_roots(builtin_root_set());
      if (t % 2 == 1) extra[t] = held_roots(*roots);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(builtin[0], nullptr);
  ASSERT_NE(extra[0], nullptr);
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(builtin[t], builtin[0]);
    EXPECT_EQ(extra[t], extra[0]);
  }
  // The set with extra roots, and the built-in one unless an earlier test of this process built it.
  const size_t new_stores = root_sets_built() - built;
  EXPECT_GE(new_stores, 1u);
  EXPECT_LE(new_stores, 2u);
}

// Forks made while other threads build a store in steps and verify certificates against it
// (each step holding the gate, as every TLS step of the library does): each child finds the
// store whole, part-built or not begun, finishes it if need be, and verifies with it, without
// waiting on a lock the parent's threads held.
TEST(RootStoreConcurrent, ChildrenForkedWhileThreadsBuildAndUseAStoreVerifyWithIt) {
  install_exit_gate();  // the fork handlers, as when the library is loaded
  const Certificate stranger = stranger_root();
  ASSERT_TRUE(stranger);
  const PemFile file(stranger.get());
  RootSet* roots = nullptr;
  {
    const ExitGateHold hold;
    roots = &root_set_with_extra_roots(file.path());  // not built yet: the threads build it
  }
  const Certificate root = builtin_root(kBuiltinRootCount / 3);
  ASSERT_TRUE(root);
  std::atomic<bool> stop{false};
  std::atomic<int> verified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Each thread checks certificates of its own, as each connection does: OpenSSL fills in
    // a certificate's cached details at its first check.
    threads.emplace_back(
        [&, own_stranger = Certificate(X509_dup(stranger.get())), own_root = Certificate(X509_dup(root.get()))] {
          while (!stop.load()) {
            STACK_OF(X509)* store = prepare_root_certificates(*roots);
            const ExitGateHold hold;
            if (store != nullptr && verification_of(store, own_stranger.get()) == X509_V_OK &&
                verification_of(store, own_root.get()) == X509_V_OK) {
              ++verified;
            }
          }
        });
  }
  constexpr int kForks = 20;
  int children_verified = 0;
  for (int k = 0; k < kForks; ++k) {
    const int code = nuv::testing::run_in_forked_child(
        [&] {
          STACK_OF(X509)* store = prepare_root_certificates(*roots);
          const ExitGateHold hold;
          if (store == nullptr || root_certificates(*roots) != store) return 2;
          if (verification_of(store, stranger.get()) != X509_V_OK) return 3;
          return verification_of(store, root.get()) == X509_V_OK ? 0 : 4;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(code, 0) << "child " << k;
    children_verified += code == 0 ? 1 : 0;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(children_verified, kForks);
  EXPECT_GT(verified.load(), 0);
}

// A fork made while another thread prepares the built-in store waits for the step under
// way, not for the whole parse: forks made as the parse goes on find it unfinished. Returns 0
// when a child found it so, 1 when every fork came after the end of the build.
int a_fork_waits_for_one_step_of_the_build() {
  install_exit_gate();
  std::thread builder([] { prepare_root_certificates(builtin_root_set()); });
  int outcome = 1;
  for (size_t parsed = 0; parsed < kBuiltinRootCount && outcome != 0; parsed = builtin_roots_parsed()) {
    if (parsed == 0) {
      std::this_thread::yield();
      continue;
    }
    const int code = nuv::testing::run_in_forked_child(
        [] { return builtin_roots_parsed() < kBuiltinRootCount ? 0 : 1; }, std::chrono::seconds(10));
    if (code == 0) outcome = 0;
  }
  builder.join();
  return outcome;
}

// In a process of its own, where the built-in store is not built yet.
TEST(RootStoreConcurrentDeathTest, AForkWaitsForOneStepOfTheBuildNotTheWholeBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(a_fork_waits_for_one_step_of_the_build()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nuv::tls
