#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korvane {

// A value or an error, for operations whose failure is an ordinary outcome the caller passes on
// (a refused registry write becomes a command's error text). Built only through success() and
// failure(), so a Result<bool> can never be made from a string literal by accident.
template <typename T, typename E = std::string>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only valid when ok(). The last form moves the value out: std::move(result).value().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only valid when !ok().
  const E& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}

  std::variant<T, E> state_;
};

// Result of an operation that yields nothing but may fail.
template <typename E = std::string>
using Status = Result<std::monostate, E>;

inline Status<> ok_status() {
  return Status<>::success({});
}

}  // namespace korvane
