// A request refused: its HTTP status, a one-line message and, where one
// value is at fault, that value's name ("stage.width", "after"). Thrown by
// the server's checks and by route handlers alike, and answered at one place.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace nqp::server {

class HttpError : public std::runtime_error {
 public:
  HttpError(unsigned status, const std::string& message, std::string field = "")
      : std::runtime_error(message), status_(status), field_(std::move(field)) {}
  unsigned status() const { return status_; }
  const std::string& field() const { return field_; }

 private:
  unsigned status_;
  std::string field_;
};

}  // namespace nqp::server
