#include "tensor_engine/tensor/ops/blis_kernels.h"

#include <blis.h>

#include <cstdlib>
#include <cstring>

#include "tensor_engine/cpu_features.h"

namespace nuv::blis {

static_assert(BLIS_ARCH_GENERIC == 25, "kGenericArchType must name BLIS's generic configuration");

namespace {

struct Selection {
  cntx_t* context;  // handed to every call, so BLIS never consults its own choice again
  arch_t arch;
};

// Debian's BLIS falls back to its generic kernels (several times slower) on processors
// its detection does not know, even when they run the Haswell kernels well. BLIS reads
// BLIS_ARCH_TYPE once and caches its answer, so the override is a context we pass to
// each call rather than a change of BLIS's global state.
Selection select() {
  bli_init();
  const arch_t own = bli_arch_query_id();
  const CpuFeatures& cpu = cpu_features();
  if (own == BLIS_ARCH_GENERIC && std::getenv("BLIS_ARCH_TYPE") == nullptr && cpu.avx2 && cpu.fma) {
    if (cntx_t* haswell = bli_gks_lookup_nat_cntx(BLIS_ARCH_HASWELL)) return {haswell, BLIS_ARCH_HASWELL};
  }
  return {bli_gks_query_cntx(), own};
}

const Selection& selection() {
  static const Selection chosen = select();
  return chosen;
}

// BLIS's small-matrix path reads negative unit strides wrongly; its packed path handles
// them, so products with a negative stride skip the small-matrix path.
rntm_t runtime(bool any_negative_stride) {
  rntm_t rntm;
  bli_rntm_init(&rntm);
  if (any_negative_stride) bli_rntm_disable_l3_sup(&rntm);
  return rntm;
}

}  // namespace

const char* arch_name() { return bli_arch_string(selection().arch); }

void gemm(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t k,
          float* dst, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
          const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs,
          const float* rhs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs) {
  const Selection& chosen = selection();
  const bool negative = dst_rs < 0 || dst_cs < 0 || lhs_rs < 0 || lhs_cs < 0 || rhs_rs < 0 || rhs_cs < 0;
  rntm_t rntm = runtime(negative);
  float one = 1.0f;
  float zero = 0.0f;  // BLIS overwrites the destination when beta is zero
  // BLIS's interface is not const-correct; it only reads the sources.
  bli_sgemm_ex(BLIS_NO_TRANSPOSE, BLIS_NO_TRANSPOSE, m, n, k, &one,
               const_cast<float*>(lhs), lhs_rs, lhs_cs,
               const_cast<float*>(rhs), rhs_rs, rhs_cs, &zero,
               dst, dst_rs, dst_cs, chosen.context, &rntm);
}

void gemv(std::ptrdiff_t m, std::ptrdiff_t k, float* y, std::ptrdiff_t y_inc,
          const float* mat, std::ptrdiff_t mat_rs, std::ptrdiff_t mat_cs,
          const float* x, std::ptrdiff_t x_inc) {
  const Selection& chosen = selection();
  rntm_t rntm = runtime(false);
  float one = 1.0f;
  float zero = 0.0f;
  bli_sgemv_ex(BLIS_NO_TRANSPOSE, BLIS_NO_CONJUGATE, m, k, &one,
               const_cast<float*>(mat), mat_rs, mat_cs,
               const_cast<float*>(x), x_inc, &zero, y, y_inc, chosen.context, &rntm);
}

}  // namespace nuv::blis
