// Errors of the scene reader, and the result type its functions return.
//
//   Position    file, line and column (1-based; columns count bytes) of a token.
//   Error       a position and a message; toString() and what() give
//               "file:line:column: message".
//   Result<T>   a T or the Error that prevented it; ok(), value(), error().
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace decl {

struct Position {
  std::string file;
  int line = 0;
  int column = 0;
};

// "file:line:column", as compilers and editors print positions.
std::string toString(const Position& position);

class Error : public std::runtime_error {
 public:
  Error(Position position, const std::string& message);

  const Position& position() const { return position_; }
  const std::string& message() const { return message_; }
  std::string toString() const { return what(); }

 private:
  Position position_;
  std::string message_;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const T& value() const& { return std::get<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }

  // Only when !ok().
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace decl
