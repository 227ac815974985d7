/*
 * Owns a processor handle plus a client-side initialised flag. create records the wrapper id,
 * builds the optional telemetry record and creates the handle. initialize sets the flag only after
 * the library accepts the configuration, and process refuses to call the library until the flag is
 * set. Moves transfer both handle and flag, leaving the source null and uninitialised.
 */
#include "client/processor.h"

#include <utility>

#include "client/error.h"
#include "client/otel_record.h"
#include "client/sdk_wrapper.h"

namespace nuv::client {

Processor Processor::create(const Model& model, const std::optional<OtelSettings>& otel) {
  set_sdk_wrapper_id(kClientWrapperId);
  std::optional<OtelRecord> record;
  // Building the record throws on a NUL identifier before any handle exists, so nothing needs
  // releasing.
  if (otel) record.emplace(*otel);
  NuvProcessor* handle = nullptr;
  check(nuv_processor_create(&handle, model.handle(), record_or_null(record)));
  if (handle == nullptr) internal_fault(kNullHandleFault);
  return Processor(handle);
}

Processor::Processor(Processor&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), initialized_(std::exchange(other.initialized_, false)) {}

Processor& Processor::operator=(Processor&& other) noexcept {
  if (this != &other) {
    nuv_processor_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    initialized_ = std::exchange(other.initialized_, false);
  }
  return *this;
}

Processor::~Processor() { nuv_processor_destroy(handle_); }

void Processor::initialize(const AudioConfig& config) {
  check(nuv_processor_initialize(handle_, config.sample_rate, config.block_size, config.variable_block_size));
  initialized_ = true;
}

void Processor::process(float* samples, size_t count) {
  if (!initialized_) throw SdkError(SdkErrorKind::NotInitialized);
  check(nuv_processor_process(handle_, samples, count));
}

ProcessorContext Processor::get_context() const {
  NuvProcessorContext* context = nullptr;
  // Context creation is treated as infallible on a live handle; a failure raises the generic
  // assertion fault.
  check_must_succeed(nuv_processor_context_create(&context, handle_), kMustSucceedFault);
  if (context == nullptr) internal_fault(kNullHandleFault);
  return ProcessorContext(context);
}

void Processor::terminate_session() { check(nuv_processor_terminate_session(handle_)); }

}  // namespace nuv::client
