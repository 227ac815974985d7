#pragma once

#include <memory>

#include "processing/core/processor_core.h"
#include "processing/interface/mapped_model.h"

// A processor of the library interface: one processing core and the share of the model its
// runner borrows from. Released core first, then the share.
struct NuvProcessor {
  std::unique_ptr<nuv::processing::ProcessorCore> core;
  nuv::SharedMappedModel model;

  NuvProcessor(std::unique_ptr<nuv::processing::ProcessorCore> c, nuv::SharedMappedModel m) noexcept
      : core(std::move(c)), model(std::move(m)) {}
  NuvProcessor(const NuvProcessor&) = delete;
  NuvProcessor& operator=(const NuvProcessor&) = delete;
  ~NuvProcessor() {
    if (core) nuv::processing::release_core(*core);
    core.reset();
    model = nuv::SharedMappedModel();
  }
};
