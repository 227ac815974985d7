#include "client/analyzer_pair.h"

#include "client/error.h"
#include "client/sdk_wrapper.h"

namespace nuv::client {

AnalyzerPair create_analyzer_pair(const Model& model) {
  set_sdk_wrapper_id(kClientWrapperId);
  NuvCollector* collector = nullptr;
  NuvAnalyzer* analyzer = nullptr;
  check(nuv_analyzer_pair_create(&collector, &analyzer, model.handle()));
  // Take both before a fault, so that neither handle outlives it.
  AnalyzerPair pair{Collector(collector), Analyzer(analyzer)};
  if (collector == nullptr) internal_fault(kNullCollectorFault);
  if (analyzer == nullptr) internal_fault(kNullAnalyzerFault);
  return pair;
}

}  // namespace nuv::client
