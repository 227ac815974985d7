/*
 * Checks that an argument is a one-dimensional float32 ndarray, then reads its samples in place,
 * gathers them in logical order into a buffer, or copies them into a fresh contiguous array; an
 * owned vector can also be wrapped as an array without copying. Gathering follows any stride,
 * negative ones included, and swaps the bytes of non-native arrays.
 */
#include "python/binding/numpy_audio.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "python/binding/args.h"
#include "python/binding/numpy_api.h"

namespace nuv::python {
namespace {

// The pointer handed on for zero samples: the library interface takes no null buffer.
float empty_buffer[1] = {0.0f};

PyArrayObject* checked_array(PyObject* value, const char* name) {
  if (!PyArray_Check(value)) {
    raise_cast_error(value, "ndarray", name);
  }
  auto* array = reinterpret_cast<PyArrayObject*>(value);
  // A 2-D float64 array fails here with "expected a one-dimensional float32 array, got
  // 2-dimensional array of dtype " followed by the dtype's scalar type name.
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_FLOAT32) {
    const std::string message = "expected a one-dimensional float32 array, got " + std::to_string(PyArray_NDIM(array)) +
                                "-dimensional array of dtype " + PyArray_DESCR(array)->typeobj->tp_name;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    raise_argument_error(name);
  }
  return array;
}

bool native_order(PyArrayObject* array) { return PyArray_ISNOTSWAPPED(array); }

// Copies the samples in logical order into `out`, swapping bytes when the array
// is not in native order; loads go through memcpy so unaligned views are fine.
void gather(PyArrayObject* array, float* out, size_t count) {
  const char* base = static_cast<const char*>(PyArray_DATA(array));
  const npy_intp stride = PyArray_STRIDE(array, 0);
  const bool swap = !native_order(array);
  // Native, contiguous data needs no per-element work, and memcpy copes with an unaligned base as
  // well.
  if (!swap && stride == static_cast<npy_intp>(sizeof(float))) {
    std::memcpy(out, base, count * sizeof(float));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    // The signed stride also covers reversed views: with stride -4, sample i is read 4*i bytes
    // before the data pointer.
    std::memcpy(&bits, base + static_cast<npy_intp>(i) * stride, sizeof bits);
    if (swap) bits = __builtin_bswap32(bits);
    std::memcpy(out + i, &bits, sizeof bits);
  }
}

}  // namespace

AudioInput read_audio(PyObject* value, const char* name) {
  PyArrayObject* array = checked_array(value, name);
  AudioInput input;
  input.size_ = static_cast<size_t>(PyArray_DIM(array, 0));
  // Fewer than two samples never step by the stride, so a one-sample view with stride 8 is still
  // read in place, while five samples with stride 8 are gathered.
  const bool in_place = native_order(array) && PyArray_ISALIGNED(array) &&
                        (input.size_ < 2 || PyArray_STRIDE(array, 0) == static_cast<npy_intp>(sizeof(float)));
  if (input.size_ == 0) {
    input.data_ = empty_buffer;
  } else if (in_place) {
    input.data_ = static_cast<const float*>(PyArray_DATA(array));
  } else {
    input.gathered_.resize(input.size_);
    gather(array, input.gathered_.data(), input.size_);
    input.data_ = input.gathered_.data();
  }
  // Moving the vector keeps its heap buffer, so data_ still points into gathered_ after the
  // return.
  return input;
}

AudioCopy copy_audio(PyObject* value, const char* name) {
  PyArrayObject* array = checked_array(value, name);
  AudioCopy copy;
  // A new array is made even for zero samples, so take_array always yields an array.
  npy_intp dims[1] = {PyArray_DIM(array, 0)};
  copy.array_ = PyRef::checked(PyArray_SimpleNew(1, dims, NPY_FLOAT32));
  copy.size_ = static_cast<size_t>(dims[0]);
  if (copy.size_ == 0) {
    copy.data_ = empty_buffer;
    return copy;
  }
  copy.data_ = static_cast<float*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(copy.array_.get())));
  gather(array, copy.data_, copy.size_);
  return copy;
}

namespace {

void free_samples(PyObject* capsule) {
  delete static_cast<std::vector<float>*>(PyCapsule_GetPointer(capsule, "nuv_sdk.samples"));
}

}  // namespace

std::vector<float> AudioInput::take_samples() && {
  // The buffer is moved out only when data_ points into gathered_; in-place input is copied, and
  // an empty input becomes an empty vector.
  if (!gathered_.empty() && data_ == gathered_.data()) return std::move(gathered_);
  return std::vector<float>(data_, data_ + size_);
}

PyRef adopt_samples(std::vector<float>&& samples) {
  auto owned = std::make_unique<std::vector<float>>(std::move(samples));
  if (owned->empty()) {
    npy_intp dims[1] = {0};
    return PyRef::checked(PyArray_SimpleNew(1, dims, NPY_FLOAT32));
  }
  npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
  // The array only borrows the vector's storage; until the capsule exists, owned still frees the
  // vector if a step throws.
  PyRef array = PyRef::checked(PyArray_SimpleNewFromData(1, dims, NPY_FLOAT32, owned->data()));
  PyRef capsule = PyRef::checked(PyCapsule_New(owned.get(), "nuv_sdk.samples", free_samples));
  static_cast<void>(owned.release());  // the capsule frees the samples from here on
  // PyArray_SetBaseObject takes over the capsule's reference, so the capsule, and with it the
  // vector, lives as long as the array.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) != 0) {
    throw_python_error();
  }
  return array;
}

}  // namespace nuv::python
