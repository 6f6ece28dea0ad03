// Files as the reader sees them (internal to the reader).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace decl {

// Nothing when the path is not a regular file or cannot be read.
std::optional<std::string> fileText(const std::filesystem::path& path);

// One name per file whatever the spelling that reached it, so that an
// include cycle is found even through "./" or "../dir/" detours.
std::string fileIdentity(const std::filesystem::path& path);

}  // namespace decl
