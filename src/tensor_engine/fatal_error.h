#pragma once

#include <exception>
#include <string>
#include <utility>

namespace nuv {

// The one failure of the tensor engine, the model container and the networks:
// a model or programming error with a fixed message. It ends the operation; the
// library interface turns it into a status code and never lets it escape.
class FatalError : public std::exception {
 public:
  explicit FatalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void fatal(std::string message) { throw FatalError(std::move(message)); }

}  // namespace nuv
