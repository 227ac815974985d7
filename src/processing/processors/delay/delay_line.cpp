#include "processing/processors/delay/delay_line.h"

#include "tensor_engine/fatal_error.h"

namespace nuv::processing {

void DelayLine::process(std::span<float> buffer) {
  // Checked before the push, so a misuse leaves the ring as it was.
  if (buffer.size() > ring_.free_space()) fatal("assertion failed: self.rb.push(samples)");
  ring_.push(buffer);
  if (!ring_.pop(buffer)) fatal("assertion failed: self.rb.pop(samples)");
}

}  // namespace nuv::processing
