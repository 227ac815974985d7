/*
 * Creates the synchronous processor and hands it to the asynchronous engine.
 */
#include "client/processor_async.h"

namespace nuv::client {

ProcessorAsync ProcessorAsync::create(const Model& model, const std::optional<OtelSettings>& otel) {
  return ProcessorAsync(Processor::create(model, otel));
}

}  // namespace nuv::client
