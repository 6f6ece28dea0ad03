// What kind of file a path names, beyond what decl/fileText.h tells of
// files read whole: two output names may be one file, and a scene may come
// from a pipe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nqp {

// Whether the two paths name one file: the same path once made absolute,
// with its links resolved (a link to a file not there yet included, since
// writing through it makes that file) and "." and ".." taken out, or, both
// existing, one file under two names (a hard link).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path names a FIFO: a pipe given as a file, as the shell's
// <(command) gives one.
bool isFifo(const std::filesystem::path& path);

// What is written into the FIFO until its writer closes it; nothing when it
// cannot be read or brings more than `limit` bytes.
std::optional<std::string> fifoText(const std::filesystem::path& path, std::size_t limit);

}  // namespace nqp
