#include <utility>

#include "decl/fileText.h"
#include "decl/reader.h"

namespace decl {
FileIncludeResolver::FileIncludeResolver(std::vector<std::filesystem::path> searchDirectories)
    : searchDirectories_(std::move(searchDirectories)) {}

// The first candidate that is a regular file and reads; one in the way (a
// directory, a device) is passed over as the compilers do, and named when
// no later one is found.
IncludedFile FileIncludeResolver::resolve(std::string_view name,
                                          std::string_view includingFile) const {
  const std::filesystem::path file(name);
  std::vector<std::filesystem::path> candidates;
  if (file.is_absolute()) {
    candidates.push_back(file);
  } else {
    candidates.push_back(std::filesystem::path(includingFile).parent_path() / file);
    for (const auto& directory : searchDirectories_) candidates.push_back(directory / file);
  }
  std::string obstacle;
  for (const auto& candidate : candidates) {
    FileText read = regularFileText(candidate);
    if (read.text) return {SourceFile{fileIdentity(candidate), std::move(*read.text)}, ""};
    if (read.present && obstacle.empty()) obstacle = candidate.string() + ": " + read.fault;
  }
  return {std::nullopt, obstacle};
}

MemoryIncludeResolver::MemoryIncludeResolver(std::map<std::string, std::string> files)
    : files_(files.begin(), files.end()) {}

IncludedFile MemoryIncludeResolver::resolve(std::string_view name,
                                            std::string_view /*includingFile*/) const {
  const auto found = files_.find(name);
  if (found == files_.end()) return {};
  return {SourceFile{found->first, found->second}, ""};
}

}  // namespace decl
