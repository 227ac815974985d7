// Makes many TLS connections of both users of the library's TLS set-up in one process, for
// the Python tests of its root stores: this test build trusts the extra roots named by
// NUV_TEST_EXTRA_ROOTS, and downloads from NUV_TEST_ARTIFACT_BASE_URL.
//
//   nuv_tls_connections MODEL DIRECTORY DOWNLOADS SESSIONS FORKS
//
// At once, on threads of their own: two threads each download model "enh" DOWNLOADS times,
// each time into a new directory below DIRECTORY (a new handle, a new connection for the
// manifest and one for the file); one thread starts and ends SESSIONS telemetry sessions of
// MODEL one after another (each a new exporter, client and connection, to
// OTEL_EXPORTER_OTLP_ENDPOINT); and the main thread forks FORKS children one after another,
// each of which downloads the model once more. Prints, one per line:
//   child K BUILT     child K downloaded; BUILT root stores were built in its process, by
//                     it or (before the fork) by its parent
//   child K failed    child K could not download, or did not end within 20 s
//   downloads N       the parent's downloads that succeeded
//   sessions N        the sessions that started with metrics
//   stores_built N    the root stores the parent built

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "client/downloader/download_model.h"
#include "nuv.h"
#include "support/forked_child.h"
#include "telemetry/tls/root_store.h"

namespace {

using nuv::client::downloader::download_model;

bool download(const std::string& directory) {
  try {
    download_model("enh", nuv_get_compatible_model_version(), directory);
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download into %s: %s\n", directory.c_str(), error.what());
    return false;
  }
}

constexpr int kChildFailed = 255;

// Downloads in a forked child; the child's report, or "failed".
std::string forked_download(const std::string& directory) {
  std::fflush(nullptr);
  const int code = nuv::testing::run_in_forked_child(
      [&] {
        if (!download(directory)) return kChildFailed;
        return static_cast<int>(std::min<size_t>(nuv::tls::root_sets_built(), kChildFailed - 1));
      },
      std::chrono::seconds(20));
  if (code < 0 || code == kChildFailed) return "failed";
  return std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MODEL DIRECTORY DOWNLOADS SESSIONS FORKS\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[2];
  const int downloads = std::atoi(argv[3]);
  const int sessions = std::atoi(argv[4]);
  const int forks = std::atoi(argv[5]);
  NuvModel* model = nullptr;
  if (nuv_model_create_from_file(&model, argv[1]) != NUV_OK) return 1;

  std::atomic<int> downloaded{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < downloads; ++n) {
        downloaded += download(directory + "/t" + std::to_string(t) + "-" + std::to_string(n)) ? 1 : 0;
      }
    });
  }
  threads.emplace_back([&] {
    for (int s = 0; s < sessions; ++s) {
      const NuvOtelConfig otel{1, "tls", 0};
      NuvProcessor* processor = nullptr;
      if (nuv_processor_create(&processor, model, &otel) != NUV_OK) continue;
      ++started;
      nuv_processor_destroy(processor);  // the last live session: waits for its final export
    }
  });
  for (int k = 0; k < forks; ++k) {
    const std::string outcome = forked_download(directory + "/child-" + std::to_string(k));
    std::printf("child %d %s\n", k, outcome.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& thread : threads) thread.join();
  nuv_model_destroy(model);
  std::printf("downloads %d\nsessions %d\nstores_built %zu\n", downloaded.load(), started.load(),
              nuv::tls::root_sets_built());
  return 0;
}
