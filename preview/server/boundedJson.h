// JSON as the server reads it from a client: nested no deeper than a bound,
// refused before the parser builds (and anything later copies) a value deep
// enough to exhaust the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nqp::server {

// Objects keep their members in the order the client wrote them.
using Json = nlohmann::ordered_json;

// `text` as JSON; HttpError 400 when it is malformed or has arrays and
// objects nested more than `depth` deep (a top-level object is depth 1).
Json boundedJson(std::string_view text, int depth);

// A message of nlohmann's without the code it starts with
// ("[json.exception.parse_error.101] ...").
std::string withoutCode(const std::string& message);

// One line of JSON; names read from files need not be UTF-8, so invalid
// sequences go out replaced.
std::string dumped(const Json& value);

}  // namespace nqp::server
