// The shader library's builds as the live session takes them: the file
// --library names (or the built one) watched for a new build, and each
// build taken whole into a sealed file in memory, with its declaration as
// it then stands beside it, so that the render worker loads that build
// however the file changes later (a build written in place, as cp writes
// it, included), and a fresh worker loads it again after the last one has
// ended. The server itself never loads a build; nothing is ever written to
// a folder.
//
// The session adopts a build once the worker has bound the document to it,
// refuses it when the worker could not, and marks it failed when it took
// the worker down (a crash, a call that never returns): the session then
// goes on with the last build in use before it that did not fail. A build
// refused or failed is not taken again until its file changes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "preview/io/descriptor.h"
#include "preview/renderer/shaderInstance.h"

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

struct LibraryBuild {
  std::uint64_t id = 0;  // in the order the builds were taken, from 1
  FileStamp stamp;
  std::string modified;  // its file's time, "2026-12-25 03:04:05" UTC
  Descriptor bytes;      // the build, in a sealed file in memory
  // The text of its declaration (NAME.mi beside NAME.so) as it stood when
  // the build was taken; none when there was none.
  std::optional<std::string> declaration;
};

struct LibraryStatus {
  std::string path;
  std::string modified;     // of the build in use
  int version = 0;          // of the build in use
  std::string reloadError;  // why the latest build on disk is not in use, or empty
  // Which build took the render worker down, how, and which is in use since.
  std::string buildError;
};

class LiveLibrary {
 public:
  // Takes the first build into memory: throws std::runtime_error naming
  // the file when it is not a regular file or cannot be read.
  explicit LiveLibrary(const ShadingSetup& setup);

  const std::string& path() const { return path_; }
  // The build in use; before the first is adopted, the first one taken;
  // none once every build in use has failed.
  std::shared_ptr<const LibraryBuild> current() const;
  LibraryStatus status() const;

  // A build that differs from the one in use, from the one being tried and
  // from the last one refused or failed, once its file has stayed the same
  // since the previous look (a build being written is left until it is
  // done), taken into memory; nothing otherwise. One that cannot be read is
  // refused here. It is being tried until it is adopted, refused or failed.
  std::shared_ptr<const LibraryBuild> changedBuild();
  // The build renders: `version` is its declaration's.
  void adopt(const std::shared_ptr<const LibraryBuild>& build, int version);
  void refuse(const LibraryBuild& build, const std::string& why);
  // The build in use, or the one being kept to fall back on, whose number
  // is `id`; none for any other.
  std::shared_ptr<const LibraryBuild> kept(std::uint64_t id) const;
  // The build took the render worker down, as `what` says ("crashed
  // (SIGILL) in a shader call"): it is used no more, and its file's build
  // not taken again until the file changes. Answers the build to go on
  // with, the last in use that did not fail (the one in use, when the
  // failed one was never adopted); none when there is none.
  std::shared_ptr<const LibraryBuild> fail(const LibraryBuild& failed, const std::string& what);

 private:
  struct InUse {
    std::shared_ptr<const LibraryBuild> build;
    int version = 0;
  };
  std::shared_ptr<const LibraryBuild> taken(const FileStamp& stamp);

  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const LibraryBuild> first_;  // until it is adopted
  std::vector<InUse> inUse_;  // the builds adopted that have not failed, the one in use last
  InUse lastInUse_;           // what status() names once none is left
  std::uint64_t builds_ = 0;
  std::optional<FileStamp> refused_;
  std::optional<FileStamp> trying_;
  std::optional<FileStamp> lastSeen_;
  std::string reloadError_;
  std::string buildError_;
};

}  // namespace nqp::live
