// What a path names, checked before anything opens it: data read whole or
// mapped (an environment image, an OBJ mesh, a shader library) is read
// only from a regular file, since a FIFO blocks the read until a writer
// comes and a device may never end; and two output names may be one file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nqp {

// What the path names when that is not a regular file ("a FIFO", "a
// directory", "a device", "a socket"), following symbolic links; nothing for
// a regular file, and nothing when there is nothing there (reading it then
// says so).
std::optional<std::string> irregularFileKind(const std::filesystem::path& path);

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
