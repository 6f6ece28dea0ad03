/*
 * Formats positions and errors: what() carries the position and message joined, while the two
 * parts stay readable separately.
 */
#include "decl/error.h"

namespace decl {

std::string toString(const Position& position) {
  return position.file + ":" + std::to_string(position.line) + ":" +
         std::to_string(position.column);
}

// The base class is initialised first, so the position is read before it is moved from.
Error::Error(Position position, const std::string& message)
    : std::runtime_error(decl::toString(position) + ": " + message),
      position_(std::move(position)),
      message_(message) {}

}  // namespace decl
