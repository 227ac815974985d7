#pragma once

#include "processing/processors/vad/duration.h"

namespace nuv::processing {

// The smooth mixer's settings as an enhancement model stores them, in file order. Plain
// record with the same fields as the model container's decoded one, which can take its
// place.
struct DynamicOaConfig {
  Duration smoothing_time;       // time in which the gain reaches a new target
  Duration min_speech_duration;  // minimum speech of the mixer's speech decision
  Duration hold_duration;        // hold time of the mixer's speech decision (window: twice this)
  float vad_threshold_low_clip = 0.0f;  // lowest speech threshold
  float vad_threshold_max = 0.0f;       // speech threshold at enhancement level 1
  float max_dry_wet = 0.0f;             // wet share at enhancement level 1
  float routing_vad_threshold = 0.0f;   // speech threshold of the routing phase
  Duration routing_duration;            // speech time that ends the routing phase
};

}  // namespace nuv::processing
