/*
 * Checks that a model file's memory mapping is reference counted: the C handle and each
 * SharedMappedModel copy hold one reference each, and the file stays mapped until the last one is
 * dropped. The mapping is detected by scanning /proc/self/maps, which is Linux-specific. A last
 * test checks that the system page size comes back the same on every call and is a power of two.
 */
#include "processing/interface/mapped_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "nuv.h"
#include "processing/interface/model_handle.h"
#include "support/model_file_builder.h"

namespace {

// Each line of /proc/self/maps ends with the backing file's path, so a suffix match finds the
// mapping; the size check keeps compare in range for short lines.
bool mapped_in_this_process(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
  }
  return false;
}

TEST(MappedModel, MappingLeavesOnlyWithTheLastReference) {
  nuv::testing::TemporaryDirectory directory;
  const std::string path = directory.file("shared.nuvmodel");
  nuv::testing::write_file(path, nuv::testing::assemble_container(nuv::testing::passthrough_section("shared")));

  NuvModel* handle = nullptr;
  ASSERT_EQ(nuv_model_create_from_file(&handle, path.c_str()), NUV_OK);
  EXPECT_TRUE(mapped_in_this_process(path));

  // A processor made from the model would hold a share like this one.
  nuv::SharedMappedModel share = nuv::SharedMappedModel::share(*handle->mapped.get());
  nuv::SharedMappedModel copy = share;
  // The handle, share and copy each count one reference: 3.
  EXPECT_EQ(share->references.load(), 3u);

  nuv_model_destroy(handle);
  EXPECT_TRUE(mapped_in_this_process(path));
  EXPECT_EQ(share->model.id, "shared");
  // Assigning an empty share drops one reference; copy still holds the last, so the file must stay
  // mapped.
  share = nuv::SharedMappedModel();
  EXPECT_TRUE(mapped_in_this_process(path));
  copy = nuv::SharedMappedModel();
  EXPECT_FALSE(mapped_in_this_process(path));
}

TEST(MappedModel, ReleaseUnmapsBeforeDroppingTheModelWithoutTouchingIt) {
  // The decoded model must not read the mapping once it is gone: a model
  // released after the unmap would crash here if it did.
  nuv::testing::TemporaryDirectory directory;
  const std::string path = directory.file("m.nuvmodel");
  nuv::testing::write_file(path, nuv::testing::assemble_container(nuv::testing::passthrough_section("m")));
  NuvModel* handle = nullptr;
  ASSERT_EQ(nuv_model_create_from_file(&handle, path.c_str()), NUV_OK);
  nuv_model_destroy(handle);
  EXPECT_FALSE(mapped_in_this_process(path));
}

TEST(MappedModel, PageSizeIsAskedOnceAndIsAPowerOfTwo) {
  const std::size_t page = nuv::system_page_size();
  EXPECT_EQ(page, nuv::system_page_size());
  EXPECT_GE(page, 4096u);
  // Clearing the lowest set bit leaves zero only for powers of two, e.g. 4096 & 4095 = 0.
  EXPECT_EQ(page & (page - 1), 0u);
}

}  // namespace
