/*
 * Tests verify_checksum on files written to the temporary directory. The digest must match in
 * upper or lower case, and any other expectation gives false: a different length, empty, non-hex
 * or mismatched. A missing path, a directory or anything that is not a regular file must throw a
 * DownloadError of kind Io. The FIFO case runs beside a watchdog thread that frees a blocked
 * reader after ten seconds, so a check that blocks fails its five-second bound instead of hanging.
 */
#include "client/downloader/checksum.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "client/downloader/download_error.h"

namespace nuv::client::downloader {
namespace {

// FIPS 180-2 test vectors and a file that spans several read chunks.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string write_file(const std::string& name, const std::string& content) {
  // The pid suffix keeps test processes that run at once from sharing a file; within one process
  // each case reuses the name and removes the file after its check.
  const std::string path = ::testing::TempDir() + name + "." + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(Checksum, MatchesTheDigestInEitherCaseAndNothingElse) {
  struct Case {
    std::string content;
    std::string expected;
    bool matches;
  };
  const std::string abc = kAbc;
  std::string upper = abc;
  // An upper-case copy of the expected digest, to show that the comparison ignores the case of hex
  // digits.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rejected cases change one thing each: one digit short, one digit extra, nothing expected,
  // different content, or a non-hex 'g' in place of the last digit. Each must return false; a
  // throw would fail the test.
  const Case cases[] = {
      {"", kEmpty, true},
      {"abc", abc, true},
      {"abc", upper, true},
      {std::string(1'000'000, 'a'), kMillionA, true},
      {"abc", abc.substr(0, 63), false},
      {"abc", abc + "0", false},
      {"abc", "", false},
      {"abd", abc, false},
      {"abc", abc.substr(0, 63) + "g", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " over " + std::to_string(c.content.size()) + " bytes");
    const std::string path = write_file("checksum", c.content);
    EXPECT_EQ(verify_checksum(path, c.expected), c.matches);
    std::remove(path.c_str());
  }
}

TEST(Checksum, UnreadableFileIsAnIoError) {
  // The temporary directory itself stands for a path that exists but cannot be read as a file;
  // rfind with position 0 checks that the text begins with "I/O error: ".
  for (const std::string& path : {::testing::TempDir() + "missing-file", ::testing::TempDir()}) {
    SCOPED_TRACE(path);
    try {
      verify_checksum(path, kEmpty);
      ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.kind(), DownloadErrorKind::Io);
      EXPECT_EQ(error.text().rfind("I/O error: ", 0), 0u) << error.text();
    }
  }
}

// A reader still blocked on the FIFO after a few seconds is let go by a writer
// that opens and closes it, so a check that blocks fails instead of hanging.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate form returns true as soon as the destructor sets done_, and then nothing is
      // opened. A non-blocking write open fails when no reader is waiting, so fd may be negative
      // and is closed only when valid.
      if (done_changed_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
  }
  ~FifoWatchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

TEST(Checksum, WhatIsNoRegularFileIsAnIoErrorWithoutBlockingOrReading) {
  const std::string fifo = ::testing::TempDir() + "checksum-fifo." + std::to_string(::getpid());
  const std::string device_link = ::testing::TempDir() + "checksum-null." + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", device_link.c_str()), 0);
  const FifoWatchdog watchdog(fifo);
  // The digest of the empty text: what a FIFO or /dev/null would read as.
  for (const std::string& path : {fifo, device_link}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    try {
      verify_checksum(path, kEmpty);
      ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
      EXPECT_EQ(error.kind(), DownloadErrorKind::Io);
      EXPECT_EQ(error.text(), "I/O error: not a regular file: " + path);
    }
    // This bound sits below the watchdog's ten seconds, so a check that blocked on the FIFO fails
    // here even though the watchdog later frees it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  std::remove(fifo.c_str());
  std::remove(device_link.c_str());
}

}  // namespace
}  // namespace nuv::client::downloader
