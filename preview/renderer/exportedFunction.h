// A function a loaded library exports, looked up by name: what the loader
// hands back may be data as well as code, and calling data crashes.
#pragma once

#include <string>

namespace nqp {

// The function `name` of the library that dlopen answered `handle` for; or
// nullptr with the reason in *why ("the shader library does not export
// NAME", "NAME is not a function").
void* exportedFunction(void* handle, const std::string& name, std::string* why);

}  // namespace nqp
