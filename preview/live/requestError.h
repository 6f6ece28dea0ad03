// A request the session refuses as bad input: a one-line message and, where
// one value is at fault, its JSON path ("scene.instances[1].arguments.samples").
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace nqp::live {

class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message, std::string field = "")
      : std::runtime_error(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// A text that the scene reader does not read: the message is
// "line:column: what", the position that of the fault in the text.
class TextError : public RequestError {
 public:
  TextError(const std::string& message, int line, int column)
      : RequestError(message), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// A request the session cannot answer now, through no fault of its own: the
// render worker is starting again, no build of the library is left that
// renders, or too many requests wait already. The client may ask again.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nqp::live
