// A request the server refuses as bad input: a one-line message and, where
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

}  // namespace nqp::live
