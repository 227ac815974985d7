#include "client/downloader/download_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace nuv::client::downloader {
namespace {

// The temporary name's counter value: the number between the pid and ".download".
size_t counter_of(const std::string& temp, const std::string& prefix) {
  EXPECT_EQ(temp.rfind(prefix, 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 9), ".download") << temp;
  return std::stoul(temp.substr(prefix.size(), temp.size() - 9 - prefix.size()));
}

TEST(DownloadModel, TemporaryNamesSitBesideTheFinalPathWithPidAndCounter) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string final_path;
    std::string prefix;  // up to the counter
  };
  const Case cases[] = {
      {"/data/models/m.nuvmodel", "/data/models/m.nuvmodel." + pid + "."},
      {"models/m.nuvmodel", "models/m.nuvmodel." + pid + "."},
      {"m.nuvmodel", "m.nuvmodel." + pid + "."},
      // The directory keeps its bytes; the name becomes UTF-8.
      {"d\xFF/m\xFF.bin", "d\xFF/m\xEF\xBF\xBD.bin." + pid + "."},
  };
  size_t last = counter_of(temp_download_path("x"), "x." + pid + ".");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final_path);
    const size_t counter = counter_of(temp_download_path(c.final_path), c.prefix);
    EXPECT_EQ(counter, last + 1);
    last = counter;
  }
}

}  // namespace
}  // namespace nuv::client::downloader
