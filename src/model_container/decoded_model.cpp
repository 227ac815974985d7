/*
 * Frees the identifier by swapping it with an empty string, then drops the network.
 */
#include "model_container/decoded_model.h"

namespace nuv {

void drop_decoded_model(DecodedModel&& model) noexcept {
  std::string().swap(model.id);
  drop_model_network(std::move(model.network));
}

}  // namespace nuv
