#include "client/downloader/checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/downloader/download_error.h"

namespace nuv::client::downloader {
namespace {

// FIPS 180-2 test vectors and a file that spans several read chunks.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string write_file(const std::string& name, const std::string& content) {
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
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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

}  // namespace
}  // namespace nuv::client::downloader
