/*
 * Looks up single values in a request that is already parsed.
 */
#include "preview/server/request.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace nqp::server {

const std::string* Request::parameter(const std::string& name) const {
  // The pointer leads into `query` and lasts only as long as that entry; a parameter given without
  // a value is found, as an empty string.
  const auto found = query.find(name);
  return found == query.end() ? nullptr : &found->second;
}

std::string Request::field(std::string_view name) const {
  const auto sameName = [&](const std::pair<std::string, std::string>& field) {
    return boost::beast::iequals(field.first, name);
  };
  const auto found = std::find_if(fields.begin(), fields.end(), sameName);
  return found == fields.end() ? "" : found->second;
}

}  // namespace nqp::server
