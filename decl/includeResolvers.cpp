/*
 * Turns an include's name into source text paired with an identity for that source, either from
 * disk or from a map held in memory. Both resolvers return nothing when no source matches.
 */
#include <utility>

#include "decl/fileText.h"
#include "decl/reader.h"

namespace decl {
FileIncludeResolver::FileIncludeResolver(std::vector<std::filesystem::path> searchDirectories)
    : searchDirectories_(std::move(searchDirectories)) {}

std::optional<SourceFile> FileIncludeResolver::resolve(std::string_view name,
                                                       std::string_view includingFile) const {
  const std::filesystem::path file(name);
  std::vector<std::filesystem::path> candidates;
  if (file.is_absolute()) {
    candidates.push_back(file);
  } else {
    // The including file's own directory comes before the search directories, and the first
    // readable candidate wins. Including "c" from "a/b" with search directory "inc" tries "a/c",
    // then "inc/c".
    candidates.push_back(std::filesystem::path(includingFile).parent_path() / file);
    for (const auto& directory : searchDirectories_) candidates.push_back(directory / file);
  }
  for (const auto& candidate : candidates) {
    if (std::optional<std::string> text = fileText(candidate)) {
      return SourceFile{fileIdentity(candidate), std::move(*text)};
    }
  }
  return std::nullopt;
}

MemoryIncludeResolver::MemoryIncludeResolver(std::map<std::string, std::string> files)
    : files_(files.begin(), files.end()) {}

std::optional<SourceFile> MemoryIncludeResolver::resolve(std::string_view name,
                                                         std::string_view /*includingFile*/) const {
  // The including file plays no part, so a name means the same everywhere; the stored key serves
  // as the identity.
  const auto found = files_.find(name);
  if (found == files_.end()) return std::nullopt;
  return SourceFile{found->first, found->second};
}

}  // namespace decl
