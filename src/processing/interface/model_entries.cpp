/*
 * Exposes model loading to C callers. Creation loads and decodes the file through load_model_file
 * and turns any failure into a status with status_for. On success it puts the shared mapped model
 * and a copy of its identifier into a heap NuvModel. Every entry that can throw turns any
 * exception into NUV_ERROR_INTERNAL, so none crosses the C boundary. The getters read the shared
 * model's metadata, and the handle is freed with nuv_model_destroy.
 */
#include "nuv.h"
#include "processing/interface/model_file.h"
#include "processing/interface/model_handle.h"

extern "C" NuvErrorCode nuv_model_create_from_file(NuvModel** out, const char* path) {
  if (out == nullptr || path == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    auto loaded = nuv::load_model_file(path);
    if (!loaded) return nuv::status_for(loaded.error());
    // The identifier is copied here, before the next line moves *loaded into the handle and leaves
    // it empty.
    std::string id = loaded->get()->model.id;
    *out = new NuvModel{std::move(*loaded), std::move(id)};
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_model_destroy(NuvModel* model) {
  try {
    delete model;
  } catch (...) {
    // Releasing never throws; nothing may leave an entry regardless.
  }
}

extern "C" const char* nuv_model_get_id(const NuvModel* model) {
  if (model == nullptr) return nullptr;
  // The pointer lives as long as the handle, whose string is set once at creation.
  return model->id.c_str();
}

extern "C" NuvErrorCode nuv_model_get_optimal_sample_rate(const NuvModel* model, uint32_t* out) {
  if (model == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    *out = nuv::optimal_sample_rate(model->mapped->model.metadata);
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" NuvErrorCode nuv_model_get_optimal_block_size(const NuvModel* model, uint32_t sample_rate, size_t* out) {
  if (model == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    *out = nuv::optimal_block_size(model->mapped->model.metadata, sample_rate);
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}
