/*
 * Looks up a request's query parameters by exact name and its header fields by name in any case.
 */
#include "preview/server/request.h"

#include <algorithm>
#include <cctype>

namespace nqp::server {

const std::string* Request::parameter(const std::string& name) const {
  const auto found = query.find(name);
  // Points into `query`, so it lasts only as long as that entry; a parameter sent empty is
  // non-null.
  return found == query.end() ? nullptr : &found->second;
}

std::string Request::field(std::string_view name) const {
  const auto sameName = [&](const std::pair<std::string, std::string>& field) {
    // Sizes are compared first because this std::equal takes no end for the second range.
    return field.first.size() == name.size() &&
           std::equal(name.begin(), name.end(), field.first.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  const auto found = std::find_if(fields.begin(), fields.end(), sameName);
  return found == fields.end() ? "" : found->second;
}

}  // namespace nqp::server
