// Reading scene files: `$include`, `declare shader ... end declare` and
// `shader "name" "declaration" (...)` instances, checked against their
// declarations as they are read.
//
//   SourceFile            a file's name (as it appears in messages) and text
//   IncludeResolver       finds the file that `$include "name"` names
//   FileIncludeResolver   looks beside the including file, then in a list of
//                         search directories
//   MemoryIncludeResolver files held in memory (tests, fuzzing)
//   parseText(text, fileName, resolver, context)
//                         the one entry point: never throws, never hangs;
//                         the result is `context` plus what the text adds, or
//                         the first error with its position
//   parseFile(path, resolver, context)
//                         the same for a file on disk
//   checkAttachments(scene)
//                         every attachment names an instance of the scene
//                         whose shader returns the parameter's kind, no
//                         instance depends on itself through attachments, and
//                         no chain of attachments is deeper than
//                         kDeepestAttachment (64)
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decl/error.h"
#include "decl/model.h"

namespace decl {

// Attached shaders run nested inside the shader they are attached to, while
// the renderer binds them and at every evaluation, so a chain's depth is
// stack depth: limited as includes are, far beyond any real shader graph.
// checkAttachments refuses an instance that lies deeper below another.
inline constexpr std::size_t kDeepestAttachment = 64;

struct SourceFile {
  std::string name;  // unique per file: include cycles are found by it
  std::string text;
};

// What an include finds: the file, or where there is none, what stood in
// its place ("/dev/zero: it is a device, not a regular file"), empty when
// nothing did.
struct IncludedFile {
  std::optional<SourceFile> file;
  std::string obstacle;
};

class IncludeResolver {
 public:
  virtual ~IncludeResolver() = default;
  // The file that `$include "name"` in the file named `includingFile` reads.
  virtual IncludedFile resolve(std::string_view name, std::string_view includingFile) const = 0;
};

class FileIncludeResolver : public IncludeResolver {
 public:
  explicit FileIncludeResolver(std::vector<std::filesystem::path> searchDirectories = {});
  IncludedFile resolve(std::string_view name, std::string_view includingFile) const override;

 private:
  std::vector<std::filesystem::path> searchDirectories_;
};

// Names are looked up as written; the including file plays no part.
class MemoryIncludeResolver : public IncludeResolver {
 public:
  explicit MemoryIncludeResolver(std::map<std::string, std::string> files = {});
  IncludedFile resolve(std::string_view name, std::string_view includingFile) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

Result<Scene> parseText(std::string_view text, std::string_view fileName,
                        const IncludeResolver& resolver, const Scene& context = {});

// `path` is read as given; messages name it as given.
Result<Scene> parseFile(const std::filesystem::path& path, const IncludeResolver& resolver,
                        const Scene& context = {});

// The first fault, at the attachment's position: an attachment to an unknown
// shader, to a shader that returns another kind, or an attachment cycle; or
// at the instance that lies more than 64 attachments below another.
std::optional<Error> checkAttachments(const Scene& scene);

}  // namespace decl
