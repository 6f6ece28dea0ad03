// What kind of file a path names, beyond what decl/fileText.h tells of
// files read whole: two output names may be one file, and a scene may come
// from a pipe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nqp {

// The file that writing to the path makes or replaces, made absolute: through
// its symbolic links (a last one that names nothing yet included, since
// writing through it makes that file), with "." and ".." taken out. As it
// stands, made absolute, where a link cannot be read.
std::filesystem::path writtenPath(const std::filesystem::path& path);

// Whether the two paths name one file: the same writtenPath(), or, both
// existing, one file under two names (a hard link).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path names a FIFO: a pipe given as a file, as the shell's
// <(command) gives one.
bool isFifo(const std::filesystem::path& path);

// What is written into the FIFO until its writer closes it; nothing when it
// cannot be read or brings more than `limit` bytes.
std::optional<std::string> fifoText(const std::filesystem::path& path, std::size_t limit);

}  // namespace nqp
