#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

#include "model_container/decoded_model.h"

namespace nuv {

// A loaded model: the read-only shared file mapping and the model decoded
// over it, shared by the model handle and everything made from the model
// through an atomic reference count. Never written after creation, so any
// number of threads may read it at once.
struct MappedModel {
  const std::byte* mapping_address;
  std::size_t mapping_length;  // the file size in bytes
  DecodedModel model;          // its tensors point into the mapping
  std::atomic<std::size_t> references{1};
};

// Takes ownership of a mapping made with mmap and of the model decoded over
// it; the result holds one reference.
MappedModel* create_mapped_model(const std::byte* mapping_address, std::size_t mapping_length, DecodedModel&& model);

// Adds a reference.
void acquire_mapped_model(MappedModel& mapped) noexcept;

// Drops a reference; the last one unmaps the file (from the address rounded
// down to a page, at least one byte), releases the decoded model and frees
// the record. Null does nothing.
void release_mapped_model(MappedModel* mapped) noexcept;

// The system page size, asked once per process.
std::size_t system_page_size() noexcept;

// Owns one reference; copying acquires another.
class SharedMappedModel {
 public:
  SharedMappedModel() = default;
  // Adopts a reference the caller already holds.
  static SharedMappedModel adopt(MappedModel* mapped) noexcept { return SharedMappedModel(mapped); }
  // Takes a new reference.
  static SharedMappedModel share(MappedModel& mapped) noexcept {
    acquire_mapped_model(mapped);
    return SharedMappedModel(&mapped);
  }

  SharedMappedModel(const SharedMappedModel& other) noexcept : mapped_(other.mapped_) {
    if (mapped_ != nullptr) acquire_mapped_model(*mapped_);
  }
  SharedMappedModel(SharedMappedModel&& other) noexcept : mapped_(std::exchange(other.mapped_, nullptr)) {}
  SharedMappedModel& operator=(SharedMappedModel other) noexcept {
    std::swap(mapped_, other.mapped_);
    return *this;
  }
  ~SharedMappedModel() { release_mapped_model(mapped_); }

  MappedModel* get() const noexcept { return mapped_; }
  MappedModel* operator->() const noexcept { return mapped_; }
  explicit operator bool() const noexcept { return mapped_ != nullptr; }

 private:
  explicit SharedMappedModel(MappedModel* mapped) noexcept : mapped_(mapped) {}
  MappedModel* mapped_ = nullptr;
};

}  // namespace nuv
