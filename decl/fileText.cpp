/*
 * Loads whole files and gives each a comparable name, reporting failure through return values
 * rather than filesystem exceptions.
 */
#include "decl/fileText.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace decl {

std::optional<std::string> fileText(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A failed open leaves the stream neither good nor at its end; an empty file still yields an
  // empty string.
  if (!file.good() && !file.eof()) return std::nullopt;
  return text;
}

std::string fileIdentity(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  // If canonicalising fails, a purely textual clean-up stands in, so "a/./b" still becomes "a/b".
  return error ? path.lexically_normal().string() : canonical.string();
}

}  // namespace decl
