// A file written beside its target under a new name and put in its place at
// once, so that the target is always either the old file or the whole new
// one. Only a regular file is replaced: a FIFO, a device or a folder in the
// target's place (after symbolic links, which stay links) is refused, before
// anything is written and again, without a window, when the new file takes
// its place. The new file goes when the write fails, and when SIGINT,
// SIGTERM or SIGHUP ends the process, once removeUnplacedFilesOnSignals()
// has been called.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace nqp {

class FileReplacement {
 public:
  // Creates the new file beside the file `name` leads to. Throws
  // std::runtime_error naming `name` when something other than a regular
  // file stands there, or when the new file cannot be made.
  explicit FileReplacement(const std::string& name);
  // Removes the new file unless it has taken the target's place.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  std::FILE* file() const { return file_; }
  // The new file's name in the target's folder, while it is there.
  const std::string& newName() const { return newName_; }

  // Puts the bytes written on the disk and closes the file; throws
  // std::runtime_error naming the target when any write failed.
  void complete();

  // Puts the new file in the target's place, if that still holds a regular
  // file or nothing; throws std::runtime_error naming the target otherwise,
  // leaving whatever is there as it was.
  void replaceTarget();

 private:
  void release();
  void stopWatching();

  std::string name_;              // as given, for messages
  std::filesystem::path target_;  // the file it replaces, links followed
  int folder_ = -1;               // the target's folder, opened once
  std::string newName_;
  std::FILE* file_ = nullptr;
  // Its slot among the files a signal removes while the new file stands
  // under its own name; none once it has taken the target's place.
  std::size_t watch_;
};

// From now on SIGINT, SIGTERM and SIGHUP remove every new file not yet in its
// target's place, then end the process as they would have.
void removeUnplacedFilesOnSignals();

}  // namespace nqp
