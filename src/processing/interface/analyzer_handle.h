#pragma once

#include <memory>

#include "processing/core/analyzer_core.h"
#include "processing/interface/mapped_model.h"

// The analyzer half of an analyzer pair: its core and the share of the model its runner
// borrows from. Released core first, then the share.
struct NuvAnalyzer {
  std::unique_ptr<nuv::processing::AnalyzerCore> core;
  nuv::SharedMappedModel model;

  NuvAnalyzer(std::unique_ptr<nuv::processing::AnalyzerCore> c, nuv::SharedMappedModel m) noexcept
      : core(std::move(c)), model(std::move(m)) {}
  NuvAnalyzer(const NuvAnalyzer&) = delete;
  NuvAnalyzer& operator=(const NuvAnalyzer&) = delete;
  ~NuvAnalyzer() {
    if (core) nuv::processing::release_analyzer(*core);
    core.reset();
    model = nuv::SharedMappedModel();
  }
};
