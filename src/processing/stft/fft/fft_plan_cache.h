#pragma once

#include <cstddef>
#include <memory>

#include "processing/stft/fft/complex_fft_plan.h"
#include "processing/stft/fft/real_fft_plan.h"

namespace nuv::fft {

// Process-wide plans, one per length, shared read-only by every holder. A plan
// is built on first request (under a lock, so call these at set-up, never per
// transform) and lives as long as someone holds it; a later request for the same
// length while it lives returns the same plan. Thread-safe, also across fork(): a
// fork waits for the plan being built, so a forked child never finds the cache
// locked by a thread it does not have.
std::shared_ptr<const RealFftPlan> shared_real_fft_plan(std::size_t n);
std::shared_ptr<const ComplexFftPlan> shared_complex_fft_plan(std::size_t n);

}  // namespace nuv::fft
