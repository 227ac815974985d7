/*
 * Builds the asynchronous detector around a newly created Vad.
 */
#include "client/vad_async.h"

namespace nuv::client {

VadAsync VadAsync::create(const Model& model, const std::optional<OtelSettings>& otel) {
  return VadAsync(Vad::create(model, otel));
}

}  // namespace nuv::client
