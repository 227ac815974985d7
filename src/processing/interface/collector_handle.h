#pragma once

#include <memory>

#include "processing/core/collector_core.h"

// The collector half of an analyzer pair: its core. It holds no share of the model (its
// pipeline keeps copies of the model's transform settings only).
struct NuvCollector {
  std::unique_ptr<nuv::processing::CollectorCore> core;

  explicit NuvCollector(std::unique_ptr<nuv::processing::CollectorCore> c) noexcept : core(std::move(c)) {}
  NuvCollector(const NuvCollector&) = delete;
  NuvCollector& operator=(const NuvCollector&) = delete;
  ~NuvCollector() {
    if (core) nuv::processing::release_collector(*core);
  }
};
