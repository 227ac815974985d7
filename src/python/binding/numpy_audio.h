#pragma once

// The NumPy audio rule: the audio argument is a one-dimensional float32 array;
// samples are always taken in logical order and by value (a non-native byte
// order is swapped while gathering, never reinterpreted).

#include <cstddef>
#include <memory>
#include <vector>

#include "python/binding/py_ref.h"

namespace nuv::python {

// Audio read where it lies when that is safe (stride of one element in native
// order and alignment, or fewer than two samples in native order), else
// gathered into a buffer of its own. data() is never null, also for 0 samples.
// The array must stay alive (it is an argument of the running call).
class AudioInput {
 public:
  const float* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  // The samples as a vector of their own: the gathered buffer itself when
  // there is one, else one copy.
  std::vector<float> take_samples() &&;

 private:
  friend AudioInput read_audio(PyObject* value, const char* name);
  const float* data_ = nullptr;
  size_t size_ = 0;
  std::vector<float> gathered_;
};

// Validates `value` under the audio rule (TypeError naming `name` otherwise).
AudioInput read_audio(PyObject* value, const char* name);

// A new one-dimensional float32 array holding a copy of the samples, contiguous
// and native; the caller processes it in place and returns it. data() is never
// null, also for 0 samples.
class AudioCopy {
 public:
  float* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  // The array, handed to the caller as the result.
  PyRef take_array() noexcept { return std::move(array_); }

 private:
  friend AudioCopy copy_audio(PyObject* value, const char* name);
  PyRef array_;
  float* data_ = nullptr;
  size_t size_ = 0;
};

AudioCopy copy_audio(PyObject* value, const char* name);

// A one-dimensional float32 array that takes over `samples` without copying
// (for results produced off the caller's thread, e.g. by awaitables).
PyRef adopt_samples(std::vector<float>&& samples);

}  // namespace nuv::python
