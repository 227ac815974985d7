#pragma once

#include <memory>
#include <vector>

#include "processing/core/processor_core.h"
#include "processing/interface/mapped_model.h"

// A detector of the library interface: one processing core, the detector's own copy of
// each call's samples (absent until a successful initialise: empty), and the share of the
// model its runner borrows from. Released core first, then the copy, then the share.
struct NuvVad {
  std::unique_ptr<nuv::processing::ProcessorCore> core;
  std::vector<float> input_copy;  // block_size samples once initialised
  nuv::SharedMappedModel model;

  NuvVad(std::unique_ptr<nuv::processing::ProcessorCore> c, nuv::SharedMappedModel m) noexcept
      : core(std::move(c)), model(std::move(m)) {}
  NuvVad(const NuvVad&) = delete;
  NuvVad& operator=(const NuvVad&) = delete;
  ~NuvVad() {
    if (core) nuv::processing::release_core(*core);
    core.reset();
    std::vector<float>().swap(input_copy);
    model = nuv::SharedMappedModel();
  }
};
