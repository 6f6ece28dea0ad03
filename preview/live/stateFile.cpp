/*
 * Finds, reads, replaces and locks the file that holds one scene's session. The file's name comes
 * from a hash of the scene's resolved path, so the path alone leads back to the same state. A
 * write goes into a fresh file beside the old one and takes its name only once it is on the disk;
 * a read checks the opened descriptor rather than the path. StateLock and writeStateFile() both
 * make the folder private first, and taking the lock also clears away temporary files that match
 * the pattern writeStateFile() uses. System failures become std::runtime_error carrying the path
 * and the system's reason.
 */
#include "preview/live/stateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "decl/fileText.h"

namespace nqp::live {

namespace fs = std::filesystem;

namespace {

// Nesting a state file's JSON may have, as for every body the server reads.
constexpr int kDeepestState = 64;

// The error number comes in as an argument because close() and unlink() can change errno: a caller
// that cleans up first saves the number before it does.
std::runtime_error failure(const std::string& what, const fs::path& path, int error) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// Equal bytes give equal text, so one function serves both as the name of a path and as the mark
// of a file's content.
std::string digestOf(const std::string& bytes) {
  const boost::uuids::name_generator_sha1 hash(boost::uuids::ns::url());
  return boost::uuids::to_string(hash(bytes.data(), bytes.size()));
}

// The folder and any missing folder above it, each 0700; an existing
// folder of this user's that others may read is made 0700 too.
void makePrivateFolder(const fs::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    if (errno != ENOENT) throw failure("cannot look at", folder, errno);
    // The recursion ends at the first folder that exists, at a relative path with no parent, or at
    // the root, whose parent path is itself.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
      makePrivateFolder(folder.parent_path());
    }
    // EEXIST counts as success: another process may have made the folder since stat() looked.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw failure("cannot make the folder", folder, errno);
    }
    return;
  }
  if (!S_ISDIR(status.st_mode)) throw std::runtime_error(folder.string() + " is not a folder");
}

void checkOwnFolder(const fs::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) throw failure("cannot look at", folder, errno);
  if (status.st_uid != geteuid()) {
    throw std::runtime_error(folder.string() + " belongs to another user");
  }
  // The mask picks the group's and others' bits: 0755 & 077 is 055, so the mode is changed, while
  // 0700 & 077 is 0 and the folder is left alone.
  if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    throw failure("cannot make private", folder, errno);
  }
}

void writeAll(int descriptor, const std::string& bytes, const fs::path& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write() may take fewer bytes than it was given, so the loop goes on from where the last call
    // stopped.
    const ssize_t wrote = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw failure("cannot write", path, errno);
    }
    written += static_cast<std::size_t>(wrote);
  }
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The temporary files of a write: ".NAME.XXXXXX" beside the state file.
std::string temporaryPrefix(const fs::path& file) { return "." + file.filename().string() + "."; }

}  // namespace

fs::path stateFolder(const char* xdgStateHome, const char* home) {
  // An empty variable is not an absolute path either, so it falls through to the next choice like
  // an unset one.
  if (xdgStateHome != nullptr && fs::path(xdgStateHome).is_absolute()) {
    return fs::path(xdgStateHome) / "nqpreview";
  }
  if (home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".local" / "state" / "nqpreview";
  }
  return {};
}

std::string scenePathOf(const fs::path& scene) {
  std::error_code ignored;
  // The part of the path that exists has its links resolved and the rest is kept as written, so a
  // scene that is not there yet still gets a name. Where resolving fails, the plain absolute path
  // stands in.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(scene, ignored), ignored);
  return resolved.empty() ? fs::absolute(scene, ignored).string() : resolved.string();
}

fs::path stateFileOf(const fs::path& folder, const fs::path& scene) {
  return folder / ("session-" + digestOf(scenePathOf(scene)) + ".json");
}

std::string sceneDigest(const fs::path& scene) {
  const std::optional<std::string> bytes = decl::fileText(scene);
  return bytes ? digestOf(*bytes) : "";
}

std::optional<Json> readStateFile(const fs::path& file) {
  // O_NOFOLLOW refuses a link in the file's place, and O_NONBLOCK keeps the open from waiting for
  // a writer when a pipe stands there.
  const int descriptor = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw failure("cannot open", file, errno);
  }
  std::string bytes;
  struct stat status {};
  const bool looked = fstat(descriptor, &status) == 0;
  const int lookError = errno;
  // Bytes are read only when every check holds; the same checks come again after close() to choose
  // the message, so that one close() serves every outcome.
  if (looked && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
      static_cast<std::uintmax_t>(status.st_size) <= kLargestStateFile) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t read = ::read(descriptor, bytes.data() + got, bytes.size() - got);
      if (read < 0 && errno == EINTR) continue;
      // The file may end before the size fstat() gave; the buffer is then cut to what arrived.
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
  }
  close(descriptor);
  if (!looked) throw failure("cannot look at", file, lookError);
  if (!S_ISREG(status.st_mode)) throw std::runtime_error(file.string() + " is not a regular file");
  if (status.st_uid != geteuid()) {
    throw std::runtime_error(file.string() + " belongs to another user");
  }
  if (static_cast<std::uintmax_t>(status.st_size) > kLargestStateFile) {
    throw std::runtime_error(file.string() + " is larger than " +
                             std::to_string(kLargestStateFile >> 20) + " MiB");
  }
  try {
    // Throwing from the callback stops the parse at once, and the catch below adds the file's name
    // to the reason.
    return Json::parse(bytes, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kDeepestState) throw std::runtime_error("JSON nested too deep");
      return true;
    });
  } catch (const std::exception& e) {
    throw std::runtime_error(file.string() + " is not a session's JSON: " + e.what());
  }
}

void writeStateFile(const fs::path& file, const Json& state) {
  const fs::path folder = file.parent_path();
  makePrivateFolder(folder);
  checkOwnFolder(folder);
  // mkostemp() writes over the six X in place, so name is the real path from then on. The same
  // folder means the same file system, which rename() needs.
  std::string name = (folder / (temporaryPrefix(file) + "XXXXXX")).string();
  // mkostemp makes the file 0600, and only if it is new.
  const int descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) throw failure("cannot make a file in", folder, errno);
  try {
    writeAll(descriptor, state.dump() + "\n", name);
    // Synced before the rename: otherwise the new name could reach the disk ahead of the bytes,
    // and a crash would leave a file without its content.
    if (fsync(descriptor) != 0) throw failure("cannot sync", name, errno);
  } catch (...) {
    close(descriptor);
    unlink(name.c_str());
    throw;
  }
  // A delayed write error may show only at close(), so the old file is replaced only after it
  // succeeds.
  if (close(descriptor) != 0) {
    const int error = errno;
    unlink(name.c_str());
    throw failure("cannot write", name, error);
  }
  if (rename(name.c_str(), file.c_str()) != 0) {
    const int error = errno;
    unlink(name.c_str());
    throw failure("cannot replace", file, error);
  }
  // The rename itself reaches the disk once the folder is synced.
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}

fs::path setAside(const fs::path& file) {
  const std::string stem = file.parent_path() / file.stem();
  const std::string stamp = ".before-" + utcStamp();
  for (int count = 1;; ++count) {
    // The first try has no number, the second ends in "-2", the third in "-3", until a free name
    // is found.
    fs::path aside = stem + stamp + (count > 1 ? "-" + std::to_string(count) : "") + ".json";
    // Linked, then unlinked: an aside file already there is never replaced.
    if (link(file.c_str(), aside.c_str()) == 0) {
      unlink(file.c_str());
      return aside;
    }
    if (errno != EEXIST) throw failure("cannot set aside", file, errno);
  }
}

std::optional<StateLock> StateLock::take(const fs::path& file) {
  const fs::path folder = file.parent_path();
  makePrivateFolder(folder);
  checkOwnFolder(folder);
  const fs::path name = file.string() + ".lock";
  const int descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throw failure("cannot open", name, errno);
  // The lock belongs to the open file, so it lasts as long as the descriptor that the StateLock
  // keeps.
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(descriptor);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw failure("cannot lock", name, error);
  }
  const std::string leftover = temporaryPrefix(file);
  std::error_code ignored;
  // Only once the lock is held, so that a run still writing under it does not lose its file. For
  // "s.json" the prefix ".s.json." has 8 characters, and only names of exactly 14 that start with
  // it are removed.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    const std::string other = entry.path().filename().string();
    if (other.size() == leftover.size() + 6 && other.compare(0, leftover.size(), leftover) == 0) {
      fs::remove(entry.path(), ignored);
    }
  }
  return StateLock(descriptor);
}

// The source is left with -1, so its destructor closes nothing and the lock has one owner.
StateLock::StateLock(StateLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

// Closing lets the lock go, but the lock file stays: were it removed, two servers could each lock
// a different file of the same name.
StateLock::~StateLock() {
  if (descriptor_ >= 0) close(descriptor_);
}

}  // namespace nqp::live
