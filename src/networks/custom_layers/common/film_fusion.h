#pragma once

#include <cstddef>

#include "model_container/network/dfn_tree.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Speaker conditioning by feature-wise linear modulation (FiLM): a speaker embedding
// becomes a scale and a shift for every feature of the network's embedding. Views
// over the loaded model.
class FilmFusion {
 public:
  // film_hidden S → hidden, film_out hidden → 2·D, biases optional.
  FilmFusion(const FilmFusionParams& params, std::size_t embedding_size, std::size_t hidden_size,
             std::size_t feature_size) noexcept
      : film_hidden_(params.film_hidden, embedding_size, hidden_size),
        film_out_(params.film_out, hidden_size, 2 * feature_size),
        feature_size_(feature_size),
        embedding_size_(embedding_size) {}

  // speaker [R, S] and features [B, T, D(, …)], both consumed. g =
  // film_out(SiLU(film_hidden(speaker))) [R, 2D]; returns Y [B, T, D] in the heap arena,
  //   Y[b, t, i] = (g[b, i] + 1) · features[b, t, i] + g[b, D + i].
  // Fatal: features of rank below 2, fewer speaker rows than B, features narrower than D.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor speaker, Tensor features) const;

  [[nodiscard]] std::size_t feature_size() const noexcept { return feature_size_; }
  [[nodiscard]] std::size_t embedding_size() const noexcept { return embedding_size_; }

 private:
  LinearLayer film_hidden_;
  LinearLayer film_out_;
  std::size_t feature_size_;    // D
  std::size_t embedding_size_;  // S
};

}  // namespace nuv
