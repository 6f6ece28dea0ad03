// What a shader library's file must be before dlopen may map it: the loader
// trusts the file's headers, so a truncated or foreign file would crash it
// (a segment mapped beyond the end of the file faults when it is touched).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nqp {

// Why the file cannot be loaded, or nothing when it is a regular file
// holding a 64-bit little-endian x86-64 ELF shared object whose program
// header table and loadable segments lie inside the file.
std::optional<std::string> libraryFileFault(const std::filesystem::path& path);

}  // namespace nqp
