#pragma once

#include <memory>

#include "processing/core/processor_control.h"
#include "processing/core/vad_control.h"

// A processor context: a share of its processor's control record.
struct NuvProcessorContext {
  std::shared_ptr<nuv::processing::ProcessorControl> control;
};

// A detector context: shares of its detector's speech-decision record and control record.
struct NuvVadContext {
  std::shared_ptr<nuv::processing::VadControl> vad;
  std::shared_ptr<nuv::processing::ProcessorControl> control;
};
