/*
 * Runs a stacked GRU over a sequence. The constructor checks the parameter records and keeps
 * pointer views into them. forward puts the input in time-major order and obtains or checks the
 * hidden state. Then, for each layer, it walks the time steps: it gives cell a view of that
 * layer's state block and one input frame, and copies the new state into the heap output. Each
 * layer's output is copied onto the stack to become the next layer's input. cell picks either a
 * fused one-row kernel or two matrix products followed by a gate loop, and zero_state clears a
 * kept state in place.
 */
#include "tensor_engine/layers/gru.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/matmul.h"
#include "tensor_engine/tensor/ops/strided_rows.h"
#include "tensor_engine/tensor/ops/transpose.h"

namespace nuv {

namespace {

constexpr const char* kStateMismatch = "GRU state does not fit the input";

// The gate functions one value at a time, with the same results as the row kernel.
float sigmoid(float v) {
  float out = 0.0f;
  // Goes through the same kernel entry as the contiguous path, so the strided loop gets identical
  // gate values.
  kernels::sigmoid_floats(default_layer_kernel(), &v, &out, 1);
  return out;
}

float gate_tanh(float v) {
  float out = 0.0f;
  kernels::tanh_floats(default_layer_kernel(), &v, &out, 1);
  return out;
}

// A bias vector read as 3H values with its last stride; fatal when it does not hold them.
struct BiasReader {
  const float* data;
  std::ptrdiff_t step;
};

BiasReader bias_reader(const Tensor& bias, std::size_t gates) {
  // The bias is read along its last axis only. The check makes the last gate's index, (gates −
  // 1)·step, lie below len. For example, gates 6 and step 2 need index 10 < len. With no gates,
  // nothing is read or checked.
  const std::ptrdiff_t step = bias.stride(bias.rank() - 1);
  if (gates > 0) checked_index(checked_mul(gates - 1, static_cast<std::size_t>(step)), bias.len());
  return {bias.data(), step};
}

// Any strides: biases and hidden state read through their steps (h_step may be 0 only
// when hidden is 1). Same operations in the same order as the contiguous rows.
void gate_row_strided(std::size_t hidden, const float* gi, const float* gh, const BiasReader* bi, const BiasReader* bh,
                      float* h, std::ptrdiff_t h_step) {
  // The index is a signed product, so a negative step walks backwards from data.
  const auto at = [](const BiasReader& b, std::size_t k) { return b.data[static_cast<std::ptrdiff_t>(k) * b.step]; };
  for (std::size_t i = 0; i < hidden; ++i) {
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(i) * h_step;
    float r = 0.0f, z = 0.0f, n = 0.0f;
    if (bi != nullptr) {
      // r must come before n, because the candidate scales the hidden-side term by r.
      r = sigmoid((gi[i] + at(*bi, i)) + (gh[i] + at(*bh, i)));
      z = sigmoid((gi[hidden + i] + at(*bi, hidden + i)) + (gh[hidden + i] + at(*bh, hidden + i)));
      n = gate_tanh(r * (gh[2 * hidden + i] + at(*bh, 2 * hidden + i)) +
                    (gi[2 * hidden + i] + at(*bi, 2 * hidden + i)));
    } else {
      // This branch also runs when only one of the two biases exists, because cell sets `biased`
      // only when both are present.
      r = sigmoid(gi[i] + gh[i]);
      z = sigmoid(gi[hidden + i] + gh[hidden + i]);
      n = gate_tanh(r * gh[2 * hidden + i] + gi[2 * hidden + i]);
    }
    // Writing h in place is fine: gi and gh were already computed from the old state, and unit i
    // reads and writes only its own element h[hi].
    h[hi] = z * h[hi] + (1.0f - z) * n;
  }
}

// Matrix [rows, cols] of `t` starting at element `offset` of its storage, with the
// strides of two of its axes. Fatal when it reaches beyond the tensor.
Tensor matrix_at(const Tensor& t, std::size_t offset, std::size_t rows, std::size_t cols, std::ptrdiff_t row_stride,
                 std::ptrdiff_t col_stride) {
  // offset must lie below len, and the view's storage is only the remaining len − offset elements.
  // The const_cast lets forward write the new state through a view of kept.
  checked_index(offset, t.len());
  return Tensor::borrow_strided(const_cast<float*>(t.data()) + offset, t.len() - offset, 2, Dims4{1, 1, rows, cols},
                                Strides4{0, 0, row_stride, col_stride});
}

// Whether `t` has exactly the given extents.
bool has_shape(const Tensor& t, std::initializer_list<std::size_t> extents) {
  if (t.rank() != extents.size()) return false;
  std::size_t k = 0;
  for (const std::size_t e : extents) {
    if (t.extent(k++) != e) return false;
  }
  return true;
}

// Whether `w` is a [rows, cols] matrix whose rows are contiguous and step forward, as
// the one-row step kernel reads it.
bool rows_contiguous(const Tensor& w, std::size_t rows, std::size_t cols) {
  // The column stride matters only when a row has two or more elements, and the row stride must
  // not run backwards.
  return w.rank() == 2 && w.extent(0) == rows && w.extent(1) == cols && (cols <= 1 || w.stride(1) == 1) &&
         w.stride(0) >= 0;
}

}  // namespace

Gru::Gru(const GruConfig& config, const GruParams& params)
    : num_layers_(config.num_layers),
      input_size_(config.input_size),
      hidden_size_(config.hidden_size),
      batch_first_(config.batch_first) {
  if (num_layers_ == 0) fatal("GRU must have at least one layer");
  for (std::size_t l = 0; l < num_layers_; ++l) {
    const std::optional<GruLayerParams>& record = params.layers.at(checked_index(l, kGruLayerSlots));
    if (!record) fatal("GruParams missing layer parameters");
    if (config.bias && !record->bias_ih) {
      fatal("GRU layer was configured with bias but no input-hidden bias was provided");
    }
    if (config.bias && !record->bias_hh) {
      fatal("GRU layer was configured with bias but no hidden-hidden bias was provided");
    }
  }
  for (std::size_t l = 0; l < kGruLayerSlots; ++l) {
    const std::optional<GruLayerParams>& record = params.layers[l];
    if (!record) continue;
    // The pointers address the contents of params.layers, so params must stay alive and in place
    // while the Gru is used.
    layers_[l] = GruLayer{&record->weight_ih, &record->weight_hh, record->bias_ih ? &*record->bias_ih : nullptr,
                          record->bias_hh ? &*record->bias_hh : nullptr};
  }
}

const std::optional<GruLayer>& Gru::layer(std::size_t index) const {
  return layers_[checked_index(index, kGruLayerSlots)];
}

void Gru::cell(std::size_t hidden_size, StackArena& stack, Tensor& h, const Tensor& x, const GruLayer& layer) {
  // extent(1) is read below, so x needs at least two axes.
  if (x.rank() < 2) index_error(1, x.rank());
  if (h.rank() != 2 || h.extent(1) != hidden_size) fatal(kStateMismatch);
  const std::size_t rows = x.extent(0);
  // Each gate buffer row holds three blocks of H columns in the order r, z, n.
  const std::size_t gates = checked_mul(3, hidden_size);
  // A single missing bias drops both bias terms.
  const bool biased = layer.bias_ih != nullptr && layer.bias_hh != nullptr;
  BiasReader bi{}, bh{};
  if (biased) {
    bi = bias_reader(*layer.bias_ih, gates);
    bh = bias_reader(*layer.bias_hh, gates);
  }
  const std::ptrdiff_t h_cs = h.stride(1);
  // The fused kernel and gru_gates take plain pointers with unit steps. Any other layout goes
  // through gate_row_strided.
  const bool contiguous_rows = h_cs == 1 && (!biased || (bi.step == 1 && bh.step == 1));

  Tensor gi = stack.alloc_2d(rows, gates);
  Tensor gh = stack.alloc_2d(rows, gates);
  const std::size_t features = x.extent(1);
  // One row (the streaming case): both products and the gates in one walk over the
  // weights. Anything else takes the general products, which also report misfits.
  if (rows == 1 && h.extent(0) == 1 && contiguous_rows && x.rank() == 2 && features > 0 && hidden_size > 0 &&
      x.stride(1) >= 0 && rows_contiguous(*layer.weight_ih, features, gates) &&
      rows_contiguous(*layer.weight_hh, hidden_size, gates)) {
    // These kernels read raw pointers without the matrix product's checks, so each operand's reach
    // is checked first.
    check_reach(x);
    check_reach(h);
    check_reach(*layer.weight_ih);
    check_reach(*layer.weight_hh);
    kernels::GruStepOperands step;
    step.input = features;
    step.hidden = hidden_size;
    step.x = x.data();
    step.x_step = x.stride(1);
    step.h = h.data();
    step.w_ih = layer.weight_ih->data();
    step.w_ih_row_stride = layer.weight_ih->stride(0);
    step.w_hh = layer.weight_hh->data();
    step.w_hh_row_stride = layer.weight_hh->stride(0);
    // The bias pointers go out only when both biases exist. Their unit step is already guaranteed
    // by contiguous_rows.
    step.b_ih = biased ? bi.data : nullptr;
    step.b_hh = biased ? bh.data : nullptr;
    step.gi = gi.data();
    step.gh = gh.data();
    kernels::gru_step(default_layer_kernel(), step);
    // Released in reverse order of allocation, which is the stack order.
    gh.release();
    gi.release();
    return;
  }
  // Both products finish before any gate writes h, so gh is built from the previous state.
  matmul(x, *layer.weight_ih, gi);
  matmul(h, *layer.weight_hh, gh);  // also checks that h has `rows` rows
  check_reach(h);
  const std::ptrdiff_t h_rs = h.stride(0);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* gi_row = gi.data() + r * gates;
    const float* gh_row = gh.data() + r * gates;
    float* h_row = h.data() + static_cast<std::ptrdiff_t>(r) * h_rs;
    // Taken when the state columns or either bias vector have a non-unit step.
    if (!contiguous_rows) {
      gate_row_strided(hidden_size, gi_row, gh_row, biased ? &bi : nullptr, biased ? &bh : nullptr, h_row, h_cs);
    } else {
      kernels::gru_gates(default_layer_kernel(), hidden_size, gi_row, gh_row, biased ? bi.data : nullptr,
                         biased ? bh.data : nullptr, h_row);
    }
  }
  gh.release();
  gi.release();
}

GruResult Gru::forward(Arenas& arenas, Tensor input, OptionalTensor state) const {
  const std::size_t rank = input.rank();
  if (rank != 2 && rank != 3) fatal("Input must have 2 or 3 dimensions");
  StackArena& stack = arenas.stack();
  const std::size_t hidden = hidden_size_;

  // The current layer's input, time major: [T, I] or [T, B, I].
  Tensor current;
  if (rank == 3 && batch_first_) {
    const std::size_t batch = input.extent(0), steps = input.extent(1), features = input.extent(2);
    // No copy is needed here: a contiguous [1, 5, 8] input is simply relabelled [5, 1, 8].
    if (batch == 1 && input.is_contiguous()) {
      // [1, T, I] and [T, 1, I] are the same elements in the same order.
      current = std::move(input);
      current.assign_contiguous_shape(3, Dims4{1, steps, 1, features});
    } else {
      // Any other batch-first input is transposed into a time-major stack copy, and the consumed
      // input is released.
      current = stack.alloc({steps, batch, features});
      transpose_copy(input, current, 0, 1);
      input.release();
    }
  } else {
    current = std::move(input);
  }
  const std::size_t steps = current.extent(0);
  // A rank-2 sequence is handled as a single batch row.
  const std::size_t batch = rank == 3 ? current.extent(1) : 1;

  Tensor kept = state ? std::move(*state)
                      : (rank == 2 ? arenas.state().alloc({num_layers_, hidden})
                                   : arenas.state().alloc({num_layers_, batch, hidden}));
  if (rank == 2 ? !has_shape(kept, {num_layers_, hidden}) : !has_shape(kept, {num_layers_, batch, hidden})) {
    fatal(kStateMismatch);
  }
  const std::ptrdiff_t layer_stride = kept.stride(0);
  // With rank 2 the batch is always 1, so the row stride is never applied.
  const std::ptrdiff_t state_row_stride = rank == 2 ? 0 : kept.stride(1);
  const std::ptrdiff_t state_col_stride = kept.stride(rank - 1);

  // The output rows are contiguous. For example, batch 2 and hidden 4 give frame 8, and step t
  // starts at element 8t.
  const std::size_t frame = checked_mul(batch, hidden);  // output elements per time step
  Tensor output =
      rank == 2 ? arenas.heap().alloc_tensor({steps, hidden}) : arenas.heap().alloc_tensor({steps, batch, hidden});
  check_range(0, checked_mul(steps, frame), output.len());

  for (std::size_t l = 0; l < num_layers_; ++l) {
    if (!layers_[l]) fatal("Layer parameters should be present");
    const GruLayer& layer = *layers_[l];
    const std::size_t features = current.extent(rank - 1);
    const std::ptrdiff_t step_stride = current.stride(0);
    const std::ptrdiff_t row_stride = rank == 2 ? 0 : current.stride(1);
    const std::ptrdiff_t feature_stride = current.stride(rank - 1);
    // h is a view of layer l's slice of kept, so after the last step kept already holds the final
    // state.
    Tensor h = matrix_at(kept, checked_mul(l, static_cast<std::size_t>(layer_stride)), batch, hidden, state_row_stride,
                         state_col_stride);
    for (std::size_t t = 0; t < steps; ++t) {
      const Tensor x = matrix_at(current, checked_mul(t, static_cast<std::size_t>(step_stride)), batch, features,
                                 row_stride, feature_stride);
      cell(hidden, stack, h, x, layer);
      // With no batch or no hidden units cell still runs, but there is nothing to copy.
      if (frame == 0) continue;
      float* out = output.data() + t * frame;
      for (std::size_t r = 0; r < batch; ++r) {
        const float* h_row = h.data() + static_cast<std::ptrdiff_t>(r) * state_row_stride;
        float* out_row = out + r * hidden;
        if (state_col_stride == 1) {
          std::memcpy(out_row, h_row, hidden * sizeof(float));
        } else {
          for (std::size_t i = 0; i < hidden; ++i)
            out_row[i] = h_row[static_cast<std::ptrdiff_t>(i) * state_col_stride];
        }
      }
    }
    // Every layer writes into the same output tensor, so a non-final layer's result is copied to
    // the stack as the next input before the next layer overwrites output. The previous input is
    // released.
    if (l + 1 < num_layers_) {
      Tensor next = stack.alloc(output.shape());
      if (output.len() != 0) std::memcpy(next.data(), output.data(), output.len() * sizeof(float));
      current.release();
      current = std::move(next);
    }
  }

  // The output is time major up to here. With batch 1, [T, 1, H] and [1, T, H] hold the same order
  // and are only relabelled; otherwise a batch-major heap copy replaces it.
  if (rank == 3 && batch_first_) {
    if (batch == 1) {
      output.assign_contiguous_shape(3, Dims4{1, 1, steps, hidden});
    } else {
      Tensor batch_major = arenas.heap().alloc_tensor({batch, steps, hidden});
      transpose_copy(output, batch_major, 0, 1);
      output.release();
      output = std::move(batch_major);
    }
  }
  // With a single layer, current is still the consumed input, released only now.
  current.release();
  return {std::move(output), std::move(kept)};
}

void zero_state(OptionalTensor& state) {
  if (!state) return;
  Tensor& t = *state;
  // for_each_row gives each row's offset, element count and step. Unit-step rows are cleared with
  // memset, and the others element by element.
  check_reach(t);
  const Strides4 strides = t.strides();
  float* data = t.data();
  for_each_row(own_dims(t), strides, strides,
               [&](std::size_t offset, std::size_t, std::size_t count, std::ptrdiff_t step, std::ptrdiff_t) {
                 float* row = data + offset;
                 if (step == 1) {
                   std::memset(row, 0, count * sizeof(float));
                 } else {
                   for (std::size_t i = 0; i < count; ++i) row[static_cast<std::ptrdiff_t>(i) * step] = 0.0f;
                 }
               });
}

}  // namespace nuv
