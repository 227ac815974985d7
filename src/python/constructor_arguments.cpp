/*
 * Binds (model, config=None, otel_config=None) from a tp_new call's tuple and dict and converts
 * model, then config, then otel_config; the optional two stay empty when binding leaves them null.
 */
#include "python/constructor_arguments.h"

#include "python/binding/args.h"
#include "python/otel_config.h"
#include "python/processor_config.h"

namespace nuv::python {

ConstructorArguments read_constructor_arguments(const char* function, PyObject* args, PyObject* kwargs) {
  const Parameter params[] = {
      {"model", Fallback::Required}, {"config", Fallback::None}, {"otel_config", Fallback::None}};
  PyObject* bound[3] = {};
  bind_arguments(function, params, 3, args, kwargs, bound);
  ConstructorArguments result{to_model(bound[0], "model"), std::nullopt, std::nullopt};
  if (bound[1] != nullptr) result.config = read_processor_config(bound[1], "config");
  if (bound[2] != nullptr) result.otel = read_otel_config(bound[2], "otel_config");
  return result;
}

}  // namespace nuv::python
