#include "processing/stft/fft/fft_plan_cache.h"

#include <map>
#include <mutex>

namespace nuv::fft {
namespace {

template <class Plan>
class PlanCache {
 public:
  std::shared_ptr<const Plan> get(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::weak_ptr<const Plan>& slot = plans_[n];
    std::shared_ptr<const Plan> plan = slot.lock();
    if (!plan) {
      plan = std::make_shared<const Plan>(n);
      slot = plan;
    }
    // Drop entries whose plans have gone, so the map stays as small as the set
    // of lengths in use.
    for (auto it = plans_.begin(); it != plans_.end();) {
      it = it->second.expired() ? plans_.erase(it) : std::next(it);
    }
    return plan;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::weak_ptr<const Plan>> plans_;
};

}  // namespace

std::shared_ptr<const RealFftPlan> shared_real_fft_plan(std::size_t n) {
  static PlanCache<RealFftPlan> cache;
  return cache.get(n);
}

std::shared_ptr<const ComplexFftPlan> shared_complex_fft_plan(std::size_t n) {
  static PlanCache<ComplexFftPlan> cache;
  return cache.get(n);
}

}  // namespace nuv::fft
