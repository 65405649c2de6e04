#pragma once
// The result of a meeting operation that the user sees: a value, or the message text of its failure.
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace quintava {

template <class T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
  static Outcome failure(std::string message) { return Outcome(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  Outcome(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

}  // namespace quintava
