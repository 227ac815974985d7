/*
 * Owns a voice-activity handle, wrapped like the processor. create records the wrapper id, builds
 * the optional telemetry record and creates the handle. A client-side flag, set only after the
 * library accepts initialize, gates process, and moves transfer both handle and flag. The samples
 * are only read, unlike the processor's in-place processing.
 */
#include "client/vad.h"

#include <utility>

#include "client/error.h"
#include "client/otel_record.h"
#include "client/sdk_wrapper.h"

namespace nuv::client {

Vad Vad::create(const Model& model, const std::optional<OtelSettings>& otel) {
  set_sdk_wrapper_id(kClientWrapperId);
  std::optional<OtelRecord> record;
  if (otel) record.emplace(*otel);
  NuvVad* handle = nullptr;
  check(nuv_vad_create(&handle, model.handle(), record_or_null(record)));
  if (handle == nullptr) internal_fault(kNullHandleFault);
  return Vad(handle);
}

Vad::Vad(Vad&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), initialized_(std::exchange(other.initialized_, false)) {}

Vad& Vad::operator=(Vad&& other) noexcept {
  if (this != &other) {
    nuv_vad_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    initialized_ = std::exchange(other.initialized_, false);
  }
  return *this;
}

Vad::~Vad() { nuv_vad_destroy(handle_); }

void Vad::initialize(const AudioConfig& config) {
  check(nuv_vad_initialize(handle_, config.sample_rate, config.block_size, config.variable_block_size));
  initialized_ = true;
}

void Vad::process(const float* samples, size_t count) {
  // This check throws before the library sees the call, so an uninitialised Vad never reaches
  // nuv_vad_process.
  if (!initialized_) throw SdkError(SdkErrorKind::NotInitialized);
  check(nuv_vad_process(handle_, samples, count));
}

VadContext Vad::get_context() const {
  NuvVadContext* context = nullptr;
  check_must_succeed(nuv_vad_context_create(&context, handle_), kMustSucceedFault);
  if (context == nullptr) internal_fault(kNullHandleFault);
  return VadContext(context);
}

void Vad::terminate_session() { check(nuv_vad_terminate_session(handle_)); }

}  // namespace nuv::client
