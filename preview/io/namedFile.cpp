/*
 * Resolves and compares path names through the error_code forms of std::filesystem, so that a
 * failed lookup becomes a plain answer, and drains pipes in bounded chunks.
 */
#include "preview/io/namedFile.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

namespace nqp {

std::filesystem::path writtenPath(const std::filesystem::path& path) {
  constexpr int kMostLinks = 40;  // as the kernel follows
  std::error_code error;
  std::filesystem::path at = std::filesystem::absolute(path, error);
  if (error) return path;
  // Followed by hand because weakly_canonical() leaves a link whose target does not exist
  // unresolved.
  for (int links = 0; links < kMostLinks && std::filesystem::is_symlink(at, error); ++links) {
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) return at;
    // A relative target counts from the link's own folder: /a/b/link to ../c gives /a/b/../c,
    // which weakly_canonical() below makes /a/c.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(at, error);
  return error ? at : canonical;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (writtenPath(a) == writtenPath(b)) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

bool isFifo(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::optional<std::string> fifoText(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[65536];
  // The last, short read fails yet still brings bytes, so gcount() decides: 70000 bytes come as
  // 65536, then 4464.
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Tested per chunk, so an endless writer costs at most one chunk beyond the limit.
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace nqp
