#include "processing/interface/mapped_model.h"

#include <sys/mman.h>
#include <unistd.h>

namespace nuv {

std::size_t system_page_size() noexcept {
  static const std::size_t page_size = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page_size;
}

namespace {

// Asked when the library is loaded, before any thread of ours exists: a child forked while
// another thread was asking would find this static's initialisation under way for good and
// wait on its first use.
[[maybe_unused]] const std::size_t kPageSizeAtLoad = system_page_size();

}  // namespace

MappedModel* create_mapped_model(const std::byte* mapping_address, std::size_t mapping_length, DecodedModel&& model) {
  return new MappedModel{mapping_address, mapping_length, std::move(model)};
}

void acquire_mapped_model(MappedModel& mapped) noexcept { mapped.references.fetch_add(1, std::memory_order_relaxed); }

void release_mapped_model(MappedModel* mapped) noexcept {
  if (mapped == nullptr) return;
  if (mapped->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;

  const std::size_t offset = reinterpret_cast<std::uintptr_t>(mapped->mapping_address) % system_page_size();
  std::size_t length = mapped->mapping_length + offset;
  if (length == 0) length = 1;
  munmap(const_cast<std::byte*>(mapped->mapping_address - offset), length);
  // Releasing the decoded model never touches the tensor data, so it may
  // follow the unmap.
  drop_decoded_model(std::move(mapped->model));
  delete mapped;
}

}  // namespace nuv
