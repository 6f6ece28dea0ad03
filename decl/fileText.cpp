/*
 * Reads regular files whole and gives a reason where it cannot. RegularFile does the checking and
 * holds the descriptor, regularFileText reads through it into a string, and fileText passes on the
 * text without the reason. Failures come back as values, so the caller has to look at the result
 * before using it.
 */
#include "decl/fileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace decl {

namespace {

// Why a file of this kind and size is not read, or nothing.
std::optional<std::string> refusal(const struct stat& info, std::uintmax_t limit) {
  if (const auto kind = irregularFileKind(info.st_mode))
    return "it is " + *kind + ", not a regular file";
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    return std::to_string(info.st_size) + " bytes, more than the limit of " +
           std::to_string(limit >> 20) + " MiB";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> irregularFileKind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "an unknown kind of file";
}

std::optional<std::string> irregularFileKind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return irregularFileKind(info.st_mode);
}

RegularFile::RegularFile(const std::filesystem::path& path, std::uintmax_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    fault_ = std::strerror(errno);
    present_ = errno != ENOENT && errno != ENOTDIR;
    return;
  }
  present_ = true;
  if (auto why = refusal(info, limit)) {
    fault_ = std::move(*why);
    return;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // fstat overwrites info, so the second check and the size describe the file actually opened, not
  // what the path named a moment earlier.
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
    fault_ = std::strerror(errno);
  } else if (auto why = refusal(info, limit)) {
    fault_ = std::move(*why);
  } else {
    descriptor_ = descriptor;
    size_ = static_cast<std::uintmax_t>(info.st_size);
    return;
  }
  // Only failures reach this point. descriptor_ is still -1, so the destructor will not close the
  // descriptor and it has to be closed here.
  if (descriptor >= 0) ::close(descriptor);
}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileText regularFileText(const std::filesystem::path& path) {
  const RegularFile file(path);
  if (!file.isOpen()) return {std::nullopt, file.fault(), file.present()};
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(file.descriptor(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, std::strerror(errno), true};
    // The file shrank since it was opened: of 100 bytes expected and 60 read, the resize below
    // keeps 60. Bytes added since are not read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return {std::move(text), "", true};
}

std::optional<std::string> fileText(const std::filesystem::path& path) {
  return regularFileText(path).text;
}

std::string fileIdentity(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  // Without a canonical path the spelling is only tidied: "a/./b" and "a/b" still agree, but
  // symbolic links are not followed.
  return error ? path.lexically_normal().string() : canonical.string();
}

}  // namespace decl
