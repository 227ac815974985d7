#include "tensor_engine/tensor/ops/blis_kernels.h"

#include <blis.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "tensor_engine/cpu_features.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::blis {

static_assert(BLIS_ARCH_GENERIC == 25, "kGenericArchType must name BLIS's generic configuration");

namespace {

using MicroKernel = void (*)(dim_t m, dim_t n, dim_t k, float* alpha, float* a, float* b, float* beta, float* c,
                             inc_t rs_c, inc_t cs_c, auxinfo_t* data, cntx_t* cntx);

using SmallKernel = void (*)(conj_t conja, conj_t conjb, dim_t m, dim_t n, dim_t k, float* alpha, float* a, inc_t rs_a,
                             inc_t cs_a, float* b, inc_t rs_b, inc_t cs_b, float* beta, float* c, inc_t rs_c,
                             inc_t cs_c, auxinfo_t* data, cntx_t* cntx);

// Packed operands live in a fixed frame on the calling thread's stack (kPackStackBytes):
// BLIS's own matrix product takes its pack buffers and bookkeeping from global pools under
// a mutex, which an audio thread must not wait on.
constexpr dim_t kDepthBlock = 128;                    // depth of one packed block (KC)
constexpr dim_t kLeftBlockFloats = 72 * kDepthBlock;  // packed left-operand rows (MC × KC)
constexpr dim_t kMaxPackRows = 32;                    // largest packed micro-panel height (MR)
constexpr dim_t kMaxPackCols = 32;                    // largest packed micro-panel width (NR)

static_assert(kPackStackBytes >= (kLeftBlockFloats + kMaxPackCols * kDepthBlock) * sizeof(float));

struct Selection {
  cntx_t* context;  // handed to every call, so BLIS never consults its own choice again
  arch_t arch;
  MicroKernel kernel;
  dim_t mr, nr;            // micro-tile of the kernel
  dim_t pack_mr, pack_nr;  // leading dimensions inside packed micro-panels
  dim_t block_rows;        // left-operand rows packed per block (MC), a multiple of mr
  bool prefers_rows;       // the kernel writes row-stored tiles fastest
};

cntx_t* chosen_context(arch_t& arch) {
  bli_init();
  arch = bli_arch_query_id();
  const CpuFeatures& cpu = cpu_features();
  // Debian's BLIS falls back to its generic kernels (several times slower) on processors
  // its detection does not know, even when they run the Haswell kernels well. BLIS reads
  // BLIS_ARCH_TYPE once and caches its answer, so the override is a context we pass to
  // each call rather than a change of BLIS's global state.
  if (arch == BLIS_ARCH_GENERIC && std::getenv("BLIS_ARCH_TYPE") == nullptr && cpu.avx2 && cpu.fma) {
    if (cntx_t* haswell = bli_gks_lookup_nat_cntx(BLIS_ARCH_HASWELL)) {
      arch = BLIS_ARCH_HASWELL;
      return haswell;
    }
  }
  return bli_gks_query_cntx();
}

Selection select() {
  Selection s{};
  s.context = chosen_context(s.arch);
  s.kernel = reinterpret_cast<MicroKernel>(bli_cntx_get_l3_nat_ukr_dt(BLIS_FLOAT, BLIS_GEMM_UKR, s.context));
  s.mr = bli_cntx_get_blksz_def_dt(BLIS_FLOAT, BLIS_MR, s.context);
  s.nr = bli_cntx_get_blksz_def_dt(BLIS_FLOAT, BLIS_NR, s.context);
  s.pack_mr = bli_cntx_get_blksz_max_dt(BLIS_FLOAT, BLIS_MR, s.context);
  s.pack_nr = bli_cntx_get_blksz_max_dt(BLIS_FLOAT, BLIS_NR, s.context);
  s.prefers_rows = bli_cntx_l3_nat_ukr_prefers_rows_dt(BLIS_FLOAT, BLIS_GEMM_UKR, s.context);
  if (s.kernel == nullptr || s.mr < 1 || s.nr < 1 || s.pack_mr < s.mr || s.pack_nr < s.nr || s.pack_mr > kMaxPackRows ||
      s.pack_nr > kMaxPackCols) {
    fatal("BLIS single-precision microkernel has an unsupported blocking");
  }
  s.block_rows = kLeftBlockFloats / (s.pack_mr * kDepthBlock) * s.mr;
  return s;
}

// Chosen on first use, and not as a function-local static: a child forked while another
// thread was choosing would find that static's initialisation under way for good and wait
// on its first use. Threads that come here together each choose (the same) and one choice
// is kept; none waits for another.
const Selection& selection() {
  static constinit std::atomic<const Selection*> chosen{nullptr};
  const Selection* current = chosen.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  auto made = std::make_unique<const Selection>(select());
  if (chosen.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made.release();  // kept for the life of the process
  }
  return *current;
}

rntm_t runtime() {
  rntm_t rntm;
  bli_rntm_init(&rntm);
  return rntm;
}

// One operand of the blocked product: element (i, j) at data[i * rs + j * cs].
struct Operand {
  const float* data;
  inc_t rs, cs;
};

// Four floats, in whatever registers the target has (SSE on x86-64).
using Quad = float __attribute__((vector_size(16)));

Quad load_quad(const float* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

void store_quad(float* p, Quad q) { std::memcpy(p, &q, sizeof q); }

// Four rows of a row-major source, depth [0, kc), into columns of a micro-panel:
// out[p * pack_mr + r] = rows[r][p]. Transposes 4 × 4 tiles in registers; this is the
// costly half of packing a row-major left operand, which plain loops leave scalar.
void pack_four_rows(const float* src, inc_t rs, dim_t kc, dim_t pack_mr, float* out) {
  dim_t p = 0;
  for (; p + 4 <= kc; p += 4) {
    const Quad r0 = load_quad(src + p), r1 = load_quad(src + rs + p);
    const Quad r2 = load_quad(src + 2 * rs + p), r3 = load_quad(src + 3 * rs + p);
    const Quad t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Quad t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    store_quad(out + (p + 0) * pack_mr, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    store_quad(out + (p + 1) * pack_mr, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    store_quad(out + (p + 2) * pack_mr, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    store_quad(out + (p + 3) * pack_mr, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
  }
  for (; p < kc; ++p) {
    for (dim_t r = 0; r < 4; ++r) out[p * pack_mr + r] = src[r * rs + p];
  }
}

// Rows [row, row + rows) and depth [depth, depth + kc) of the left operand as
// micro-panels of mr rows, each kc × pack_mr floats: element (i, p) of a panel at
// p * pack_mr + i, rows past `rows` zero.
void pack_left(const Operand& a, dim_t row, dim_t rows, dim_t depth, dim_t kc, dim_t mr, dim_t pack_mr, float* out) {
  for (dim_t i0 = 0; i0 < rows; i0 += mr) {
    const dim_t height = std::min(mr, rows - i0);
    float* panel = out + (i0 / mr) * kc * pack_mr;
    const float* base = a.data + (row + i0) * a.rs + depth * a.cs;
    if (a.cs == 1 && height >= 4) {
      // Rows run along the depth: groups of four rows, the last group moved back to end
      // at the panel's last row (it may repeat rows, with the same values).
      for (dim_t i = 0; i < height; i += 4) {
        const dim_t first = std::min(i, height - 4);
        pack_four_rows(base + first * a.rs, a.rs, kc, pack_mr, panel + first);
      }
    } else if (a.rs == 1) {
      for (dim_t p = 0; p < kc; ++p) {
        std::memcpy(panel + p * pack_mr, base + p * a.cs, static_cast<std::size_t>(height) * sizeof(float));
      }
    } else {
      for (dim_t p = 0; p < kc; ++p) {
        for (dim_t i = 0; i < height; ++i) panel[p * pack_mr + i] = base[i * a.rs + p * a.cs];
      }
    }
    for (dim_t p = 0; height < pack_mr && p < kc; ++p) {
      for (dim_t i = height; i < pack_mr; ++i) panel[p * pack_mr + i] = 0.0f;
    }
  }
}

// Depth [depth, depth + kc) and columns [col, col + cols) of the right operand as one
// micro-panel, cols <= pack_nr: element (p, j) at p * pack_nr + j, columns past `cols` zero.
void pack_right(const Operand& b, dim_t depth, dim_t kc, dim_t col, dim_t cols, dim_t pack_nr, float* out) {
  const float* base = b.data + depth * b.rs + col * b.cs;
  for (dim_t p = 0; p < kc; ++p) {
    float* row = out + p * pack_nr;
    const float* src = base + p * b.rs;
    dim_t j = 0;
    if (b.cs == 1) {
      for (; j + 4 <= cols; j += 4) store_quad(row + j, load_quad(src + j));
    }
    for (; j < cols; ++j) row[j] = src[j * b.cs];
    for (; j < pack_nr; ++j) row[j] = 0.0f;
  }
}

// dst = lhs · rhs, blocked as BLIS blocks it but in the order that packs the left
// operand once: for each depth block and block of rows, the rows are packed, then each
// micro-panel of the right operand is packed (cheaply, when its rows are contiguous) and
// swept by every row micro-panel. The first depth block writes each tile with beta = 0
// (the destination is never read); later blocks accumulate, in a fixed order, so the
// result is repeatable bit for bit.
void blocked_product(const Selection& s, dim_t m, dim_t n, dim_t k, float* dst, inc_t dst_rs, inc_t dst_cs,
                     const Operand& lhs, const Operand& rhs) {
  alignas(64) float a_pack[kLeftBlockFloats];
  alignas(64) float b_pack[kMaxPackCols * kDepthBlock];
  float one = 1.0f;
  float zero = 0.0f;
  auxinfo_t aux{};
  bli_auxinfo_set_is_a(1, &aux);
  bli_auxinfo_set_is_b(1, &aux);
  for (dim_t depth = 0; depth < k; depth += kDepthBlock) {
    const dim_t kc = std::min(kDepthBlock, k - depth);
    const dim_t panel_a = kc * s.pack_mr;
    float* beta = depth == 0 ? &zero : &one;
    bli_auxinfo_set_ps_a(panel_a, &aux);
    bli_auxinfo_set_ps_b(kc * s.pack_nr, &aux);
    for (dim_t row = 0; row < m; row += s.block_rows) {
      const dim_t rows = std::min(s.block_rows, m - row);
      pack_left(lhs, row, rows, depth, kc, s.mr, s.pack_mr, a_pack);
      for (dim_t col = 0; col < n; col += s.nr) {
        const dim_t cols = std::min(s.nr, n - col);
        pack_right(rhs, depth, kc, col, cols, s.pack_nr, b_pack);
        for (dim_t i0 = 0; i0 < rows; i0 += s.mr) {
          float* a_panel = a_pack + (i0 / s.mr) * panel_a;
          const bool last = i0 + s.mr >= rows;
          bli_auxinfo_set_next_a(last ? a_pack : a_panel + panel_a, &aux);
          bli_auxinfo_set_next_b(b_pack, &aux);
          s.kernel(std::min(s.mr, rows - i0), cols, kc, &one, a_panel, b_pack, beta,
                   dst + (row + i0) * dst_rs + col * dst_cs, dst_rs, dst_cs, &aux, s.context);
        }
      }
    }
  }
}

// The depth block BLIS's small-matrix product uses for these storages, sizes and loop
// order: dot-product storages (a row-stored left and column-stored right operand) and,
// in the row-block order, matching storages take the whole block; the others shrink it
// as the product grows past one micro-tile.
dim_t small_depth_block(stor3_t id, bool by_rows, dim_t m, dim_t n, dim_t mr, dim_t nr, dim_t kc) {
  if (id == BLIS_RRC || id == BLIS_CRC) return kc;
  if (by_rows && (id == BLIS_RRR || id == BLIS_CCC)) return kc;
  if (m <= mr && n <= nr) return kc;
  if (m <= 2 * mr && n <= 2 * nr) return kc / 2;
  if (m <= 3 * mr && n <= 3 * nr) return kc / 3 / 4 * 4;
  if (m <= 4 * mr && n <= 4 * nr) return kc / 4;
  return kc / 5 / 4 * 4;
}

// dst = lhs · rhs on BLIS's small-matrix ("sup") kernels, which read the operands where
// they lie. These are the loops of BLIS's own small-matrix product without packing,
// without its thread decorator and so without the global pool that decorator locks. As
// there, a row-stored destination with more row panels than column panels goes to the
// kernel of its storage, which takes many rows and at most nr columns per call; one with
// fewer goes to the kernel of the transposed storage, which takes at most mr rows and
// many columns. The first depth block writes with beta = 0 and later ones accumulate.
// Returns false, touching nothing, when the kernels do not serve the product: a stride
// that is not positive (they misread negative unit strides), no unit stride on an
// operand, or sizes past BLIS's own small-matrix thresholds, where the packed product is
// faster.
bool small_product(const Selection& s, dim_t m, dim_t n, dim_t k, float* dst, inc_t dst_rs, inc_t dst_cs, Operand lhs,
                   Operand rhs) {
  if (lhs.rs <= 0 || lhs.cs <= 0 || rhs.rs <= 0 || rhs.cs <= 0) return false;
  if (!bli_cntx_l3_sup_thresh_is_met(BLIS_FLOAT, m, n, k, s.context)) return false;
  stor3_t id = bli_stor3_from_strides(dst_rs, dst_cs, lhs.rs, lhs.cs, rhs.rs, rhs.cs);
  if (id == BLIS_XXX) return false;
  // The kernels take row-stored destinations (BLIS 0.9 has no column-preferring small
  // kernels): a column-stored one is served as the transposed product.
  if (!(id == BLIS_RRR || id == BLIS_RRC || id == BLIS_RCR || id == BLIS_CRR)) {
    std::swap(m, n);
    std::swap(dst_rs, dst_cs);
    std::swap(lhs, rhs);
    std::swap(lhs.rs, lhs.cs);
    std::swap(rhs.rs, rhs.cs);
    id = bli_stor3_trans(id);
  }
  const dim_t mr = bli_cntx_get_l3_sup_blksz_def_dt(BLIS_FLOAT, BLIS_MR, s.context);
  const dim_t nr = bli_cntx_get_l3_sup_blksz_def_dt(BLIS_FLOAT, BLIS_NR, s.context);
  const dim_t mc = bli_cntx_get_l3_sup_blksz_def_dt(BLIS_FLOAT, BLIS_MC, s.context);
  const dim_t nc = bli_cntx_get_l3_sup_blksz_def_dt(BLIS_FLOAT, BLIS_NC, s.context);
  const dim_t kc0 = bli_cntx_get_l3_sup_blksz_def_dt(BLIS_FLOAT, BLIS_KC, s.context);
  if (mr < 1 || nr < 1 || mc < 1 || nc < 1) return false;
  // BLIS's dot-product kernels over column blocks (a row-stored left and column-stored
  // right operand) read a row past the left operand on a one-row panel, past the end of
  // its buffer when that row is its last; those storages always take row blocks.
  const bool dot_product = id == BLIS_RRC || id == BLIS_CRC;
  const bool by_rows = dot_product || m / mr >= n / nr;
  const dim_t kc = small_depth_block(id, by_rows, m, n, mr, nr, kc0);
  if (kc < 1) return false;
  const stor3_t kernel_id = by_rows ? id : bli_stor3_trans(id);
  if (!bli_cntx_l3_sup_ker_prefers_rows_dt(BLIS_FLOAT, kernel_id, s.context)) return false;
  const auto kernel = reinterpret_cast<SmallKernel>(bli_cntx_get_l3_sup_ker_dt(BLIS_FLOAT, kernel_id, s.context));
  if (kernel == nullptr) return false;

  float one = 1.0f;
  float zero = 0.0f;
  auxinfo_t aux{};
  // The kernels step through rows mr at a time and columns nr at a time by these strides.
  bli_auxinfo_set_ps_a(mr * lhs.rs, &aux);
  bli_auxinfo_set_ps_b(nr * rhs.cs, &aux);
  auto* a = const_cast<float*>(lhs.data);  // BLIS's interface is not const-correct
  auto* b = const_cast<float*>(rhs.data);
  auto call = [&](dim_t row, dim_t rows, dim_t col, dim_t cols, dim_t depth, dim_t depth_len, float* beta) {
    kernel(BLIS_NO_CONJUGATE, BLIS_NO_CONJUGATE, rows, cols, depth_len, &one, a + row * lhs.rs + depth * lhs.cs, lhs.rs,
           lhs.cs, b + depth * rhs.rs + col * rhs.cs, rhs.rs, rhs.cs, beta, dst + row * dst_rs + col * dst_cs, dst_rs,
           dst_cs, &aux, s.context);
  };
  for (dim_t depth = 0; depth < k; depth += kc) {
    const dim_t depth_len = std::min(kc, k - depth);
    float* beta = depth == 0 ? &zero : &one;
    if (by_rows) {
      // Blocks of mc rows, each swept by every nr-column panel.
      for (dim_t col = 0; col < n; col += nc) {
        for (dim_t row = 0; row < m; row += mc) {
          for (dim_t j = col; j < std::min(n, col + nc); j += nr) {
            call(row, std::min(mc, m - row), j, std::min(nr, n - j), depth, depth_len, beta);
          }
        }
      }
    } else {
      // Blocks of mc columns (rounded up to whole nr-column panels), each swept by every
      // mr-row panel.
      const dim_t block_cols = (mc + nr - 1) / nr * nr;
      for (dim_t col = 0; col < n; col += block_cols) {
        for (dim_t row = 0; row < m; row += mr) {
          call(row, std::min(mr, m - row), col, std::min(block_cols, n - col), depth, depth_len, beta);
        }
      }
    }
  }
  return true;
}

}  // namespace

const char* arch_name() { return bli_arch_string(selection().arch); }

void gemm(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t k, float* dst, std::ptrdiff_t dst_rs,
          std::ptrdiff_t dst_cs, const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, const float* rhs,
          std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs) {
  const Selection& chosen = selection();
  if (small_product(chosen, m, n, k, dst, dst_rs, dst_cs, {lhs, lhs_rs, lhs_cs}, {rhs, rhs_rs, rhs_cs})) return;
  // The right operand is packed again for every block of left rows, the left one once:
  // transpose the product (dstᵀ = rhsᵀ · lhsᵀ) when that puts an operand with contiguous
  // rows on the right, else when it hands the kernel tiles along its preferred axis.
  const bool rhs_rows_contiguous = rhs_cs == 1;
  const bool lhs_columns_contiguous = lhs_rs == 1;
  bool transpose = false;
  if (rhs_rows_contiguous != lhs_columns_contiguous) {
    transpose = lhs_columns_contiguous;
  } else {
    transpose = (dst_cs < dst_rs) != chosen.prefers_rows;
  }
  if (transpose) {
    // dst^T = rhs^T lhs^T: the strides of dst swap with its roles.
    blocked_product(chosen, n, m, k, dst, dst_cs, dst_rs,  // NOLINT(readability-suspicious-call-argument)
                    {rhs, rhs_cs, rhs_rs}, {lhs, lhs_cs, lhs_rs});
  } else {
    blocked_product(chosen, m, n, k, dst, dst_rs, dst_cs, {lhs, lhs_rs, lhs_cs}, {rhs, rhs_rs, rhs_cs});
  }
}

void gemv(std::ptrdiff_t m, std::ptrdiff_t k, float* y, std::ptrdiff_t y_inc, const float* mat, std::ptrdiff_t mat_rs,
          std::ptrdiff_t mat_cs, const float* x, std::ptrdiff_t x_inc) {
  const Selection& chosen = selection();
  rntm_t rntm = runtime();
  float one = 1.0f;
  float zero = 0.0f;
  bli_sgemv_ex(BLIS_NO_TRANSPOSE, BLIS_NO_CONJUGATE, m, k, &one, const_cast<float*>(mat), mat_rs, mat_cs,
               const_cast<float*>(x), x_inc, &zero, y, y_inc, chosen.context, &rntm);
}

}  // namespace nuv::blis
