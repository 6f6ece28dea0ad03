// How names appear in messages (internal to the reader).
#pragma once

#include <string>
#include <string_view>

namespace decl {

inline std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace decl
