#include "preview/server/boundedJson.h"

#include "preview/server/httpError.h"

namespace nqp::server {

std::string withoutCode(const std::string& message) {
  const std::size_t end = message.find("] ");
  return !message.empty() && message.front() == '[' && end != std::string::npos
             ? message.substr(end + 2)
             : message;
}

Json boundedJson(std::string_view text, int depth) {
  // The parser calls back as each array or object opens, with the depth of
  // the values around it; it keeps its own stack on the heap, so stopping
  // it there leaves nothing deep for the recursive copy and dump of a value.
  const Json::parser_callback_t deepest = [depth](int around, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && around >= depth) {
      throw HttpError(400, "JSON nested deeper than " + std::to_string(depth) + " levels");
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), deepest);
  } catch (const Json::exception& e) {
    throw HttpError(400, "malformed JSON: " + withoutCode(e.what()));
  }
}

std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nqp::server
