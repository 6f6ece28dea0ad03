// How names appear in messages: those of the scene reader and of the binding of nqpreview.
#pragma once

#include <string>
#include <string_view>

namespace decl {

inline std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace decl
