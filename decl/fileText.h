// Files read whole, by the scene reader and by nqpreview: only regular
// files, checked before anything opens them, since a FIFO blocks the read
// until a writer comes and a device may never end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace decl {

// What the path names when that is not a regular file ("a FIFO", "a
// directory", "a device", "a socket"), following symbolic links; nothing for
// a regular file, and nothing when there is nothing there (reading it then
// says so).
std::optional<std::string> irregularFileKind(const std::filesystem::path& path);

// The same of a file's mode (struct stat's st_mode), where a symbolic link not
// followed is "a symbolic link".
std::optional<std::string> irregularFileKind(mode_t mode);

// A regular file of at most `limit` bytes, opened to be read, closed when
// this goes. The path is checked before it is opened, so that no device is
// ever opened, and the open file again, opened without blocking, so that a
// FIFO put in its place meanwhile cannot stall a read either.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path, std::uintmax_t limit = UINTMAX_MAX);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  std::uintmax_t size() const { return size_; }
  // Where it is not open, why: "it is a device, not a regular file", "N
  // bytes, more than the limit of L MiB", or the system's reason.
  const std::string& fault() const { return fault_; }
  bool present() const { return present_; }  // something is there under the name

 private:
  int descriptor_ = -1;
  std::uintmax_t size_ = 0;
  std::string fault_;
  bool present_ = false;
};

struct FileText {
  std::optional<std::string> text;
  std::string fault;     // where there is no text, why (RegularFile::fault)
  bool present = false;  // something is there under the name
};

// The text of a regular file, as far as its size when it was opened.
FileText regularFileText(const std::filesystem::path& path);

// The text alone; nothing when the path is not a regular file or cannot be read.
std::optional<std::string> fileText(const std::filesystem::path& path);

// One name per file whatever the spelling that reached it, so that an
// include cycle is found even through "./" or "../dir/" detours.
std::string fileIdentity(const std::filesystem::path& path);

}  // namespace decl
