#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace nuv {

// The failure half of an Expected, so that a function returning Expected<T, E>
// can say `return unexpected(error);` whatever T is.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

// A value or the error that prevented it. Decoders return these instead of
// throwing: a bad model file is an expected outcome, not a fatal error.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
  Expected(Unexpected<F> failure)  // NOLINT: implicit by design
      : storage_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(storage_); }
  const E& error() const& { return std::get<1>(storage_); }
  E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  std::variant<T, E> storage_;
};

}  // namespace nuv

#define NUV_EXPECTED_CONCAT_INNER(a, b) a##b
#define NUV_EXPECTED_CONCAT(a, b) NUV_EXPECTED_CONCAT_INNER(a, b)

// Evaluates `expression` (an Expected); on failure returns its error from the
// enclosing function, else assigns or declares `target` from its value:
//   NUV_TRY(config.hop_size, reader.read_size());
//   NUV_TRY(auto index, reader.read_variant_index(6, "ModelMetadata"));
// NOLINTBEGIN(bugprone-macro-parentheses): `result` is a declared name and `target` may be a declaration.
#define NUV_TRY(target, expression) NUV_TRY_IMPL(NUV_EXPECTED_CONCAT(nuv_try_result_, __LINE__), target, expression)
#define NUV_TRY_IMPL(result, target, expression)                                \
  auto result = (expression);                                                   \
  if (!result.has_value()) return ::nuv::unexpected(std::move(result).error()); \
  target = std::move(result).value()
// NOLINTEND(bugprone-macro-parentheses)
