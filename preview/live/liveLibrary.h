// The shader library the server renders with, and its file watched for a
// new build: every build is loaded from a fresh copy (the loader would hand
// back the library it has already mapped under the same name, and a file
// rewritten in place would change the pages it maps), tried in a child
// before it is loaded (libraryProbe.h), so that a build that crashes the
// loader ends the child and not the server, and its version checked against
// its declaration; the copy is removed whatever happened. The caller adopts
// it once the document binds to it, or refuses it, and the build in use
// stays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/shaderLibrary.h"

namespace nqp::live {

// What tells one build of the file from another.
struct FileStamp {
  std::int64_t modifiedNanoseconds = 0;
  std::uint64_t size = 0;
  ino_t inode = 0;

  bool operator==(const FileStamp& other) const {
    return modifiedNanoseconds == other.modifiedNanoseconds && size == other.size &&
           inode == other.inode;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

struct LibraryStatus {
  std::string path;
  std::string modified;     // of the build in use, "2026-12-25 03:04:05" UTC
  int version = 0;          // of the build in use
  std::string reloadError;  // why the latest build on disk is not in use, or empty
};

struct LibraryBuild {
  std::shared_ptr<const ShaderLibrary> library;
  FileStamp stamp;
};

class LiveLibrary {
 public:
  // Loads setup.library, from a copy as every later build, each tried by
  // setup's probe first; throws as ShaderLibrary does, or when the file
  // cannot be copied.
  explicit LiveLibrary(const ShadingSetup& setup);

  std::shared_ptr<const ShaderLibrary> current() const;
  LibraryStatus status() const;

  // A build that differs from the one in use and from the last one refused,
  // once its file has stayed the same since the previous look (a build
  // being written is left until it is done), loaded from a fresh copy;
  // nothing otherwise. A load that fails is refused here with the loader's
  // message.
  std::optional<LibraryBuild> changedBuild();
  void adopt(const LibraryBuild& build);
  void refuse(const LibraryBuild& build, const std::string& why);

 private:
  std::string path_;
  LibraryProbe probe_;
  mutable std::mutex mutex_;
  LibraryBuild inUse_;
  std::optional<FileStamp> refused_;
  std::optional<FileStamp> lastSeen_;
  std::string reloadError_;
};

}  // namespace nqp::live
