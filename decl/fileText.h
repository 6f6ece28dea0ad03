// The whole text of a regular file (internal to the reader).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace decl {

// Nothing when the path is not a regular file or cannot be read.
std::optional<std::string> fileText(const std::filesystem::path& path);

}  // namespace decl
