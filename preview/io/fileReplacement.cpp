#include "preview/io/fileReplacement.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "decl/fileText.h"
#include "preview/io/namedFile.h"

namespace nqp {

namespace {

// The new files a signal removes. The handler may run on any thread, at any
// moment: it reads a fixed table, and each slot's state changes atomically,
// so that it only ever sees a slot whose name and folder are complete, and a
// slot it has begun to remove is not taken back.
enum SlotState : int { kFree, kTaken, kWatched, kRemoving };

struct WatchedFile {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);

// More than nqpreview ever writes at once.
constexpr std::size_t kMostWatched = 16;
WatchedFile watched[kMostWatched];

// The slot now watching the name in the folder; kMostWatched when every
// slot is taken, or the name is longer than a name can be.
std::size_t watch(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return kMostWatched;
  for (std::size_t slot = 0; slot < kMostWatched; ++slot) {
    int expected = kFree;
    if (!watched[slot].state.compare_exchange_strong(expected, kTaken)) continue;
    watched[slot].folder = folder;
    std::memcpy(watched[slot].name, name.c_str(), name.size() + 1);
    watched[slot].state.store(kWatched);
    return slot;
  }
  return kMostWatched;
}

// False when a signal's handler has begun to remove it: the process is
// ending, and the slot's folder must stay open for the handler.
bool unwatch(std::size_t slot) {
  int expected = kWatched;
  return watched[slot].state.compare_exchange_strong(expected, kFree);
}

void removeWatched(int signal) {
  const int savedErrno = errno;
  for (WatchedFile& file : watched) {
    int expected = kWatched;
    if (file.state.compare_exchange_strong(expected, kRemoving)) {
      unlinkat(file.folder, file.name, 0);
    }
  }
  errno = savedErrno;
  // SA_RESETHAND has put the default action back: raised again, the signal
  // ends the process as soon as the handler returns.
  std::raise(signal);
}

std::string because(int error) { return std::string(": ") + std::strerror(error); }

std::string randomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    throw std::runtime_error("cannot draw a file name" + because(errno));
  }
  std::string suffix = ".";
  for (unsigned char b : bytes) suffix += kLetters[b % (sizeof(kLetters) - 1)];
  return suffix;
}

// What stands in the folder under the name when it is not a regular file,
// links not followed; nothing for a regular file or nothing there.
std::optional<std::string> irregularEntry(int folder, const std::string& name, mode_t* mode) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  *mode = info.st_mode;
  return decl::irregularFileKind(info.st_mode);
}

std::string onlyRegular(const std::string& kind) {
  return ": it is " + kind + "; only a regular file is replaced";
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

}  // namespace

FileReplacement::FileReplacement(const std::string& name)
    : name_(name), target_(writtenPath(name)), watch_(kMostWatched) {
  const std::string base = target_.filename().string();
  folder_ = open(target_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    throw std::runtime_error(name_ + ": cannot create a file beside it" + because(errno));
  }
  mode_t existing = 0;
  if (const auto kind = irregularEntry(folder_, base, &existing)) {
    release();
    throw std::runtime_error(name_ + onlyRegular(*kind));
  }
  int descriptor = -1;
  int error = EEXIST;
  for (int tries = 0; descriptor < 0 && error == EEXIST && tries < 100; ++tries) {
    newName_ = base + randomSuffix();
    watch_ = watch(folder_, newName_);
    if (watch_ == kMostWatched) {
      error = newName_.size() > NAME_MAX ? ENAMETOOLONG : EMFILE;
      break;
    }
    // A file made afresh, never one that is there or a link; it gets the
    // permissions of the file it replaces, or those a new file gets.
    descriptor =
        openat(folder_, newName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               existing != 0 ? 0600 : 0666);
    error = errno;
    if (descriptor < 0) unwatch(std::exchange(watch_, kMostWatched));
  }
  if (descriptor >= 0 && (existing == 0 || fchmod(descriptor, existing & 07777) == 0)) {
    file_ = fdopen(descriptor, "wb");
  }
  if (file_ == nullptr) {
    if (descriptor >= 0) {
      error = errno;
      close(descriptor);
    }
    release();
    throw std::runtime_error(name_ + ": cannot create a file beside it" + because(error));
  }
}

FileReplacement::~FileReplacement() { release(); }

void FileReplacement::release() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (watch_ != kMostWatched) unlinkat(folder_, newName_.c_str(), 0);
  stopWatching();
  if (folder_ >= 0) close(std::exchange(folder_, -1));
}

void FileReplacement::stopWatching() {
  // Where a signal's handler has begun to remove it, the process is ending:
  // the folder stays open for the handler.
  if (watch_ != kMostWatched && !unwatch(std::exchange(watch_, kMostWatched))) folder_ = -1;
}

void FileReplacement::complete() {
  std::FILE* file = std::exchange(file_, nullptr);
  errno = 0;
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0 && fsync(fileno(file)) == 0;
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    throw std::runtime_error(name_ + ": cannot write the file" +
                             because(error != 0 ? error : errno));
  }
}

// Into an empty place at once; into a regular file's by exchanging the two,
// so that what is taken out is looked at before it goes, and put back when
// it turns out not to be a regular file after all. Where the file system
// can do neither, the place is looked at just before the rename.
void FileReplacement::replaceTarget() {
  const std::string base = target_.filename().string();
  const char* const ours = newName_.c_str();
  const auto refused = [this](const std::string& why) {
    return std::runtime_error(name_ + ": cannot replace the file" + why);
  };
  if (renameat2(folder_, ours, folder_, base.c_str(), RENAME_NOREPLACE) == 0) {
    stopWatching();
    return;
  }
  if (errno != EEXIST && !unsupported(errno)) throw refused(because(errno));
  mode_t mode = 0;
  if (const auto kind = irregularEntry(folder_, base, &mode)) throw refused(onlyRegular(*kind));
  if (renameat2(folder_, ours, folder_, base.c_str(), RENAME_EXCHANGE) == 0) {
    // The name that was ours now holds what stood in the target's place.
    if (const auto kind = irregularEntry(folder_, newName_, &mode)) {
      stopWatching();
      if (renameat2(folder_, ours, folder_, base.c_str(), RENAME_EXCHANGE) == 0) {
        unlinkat(folder_, ours, 0);
      }
      throw refused(onlyRegular(*kind));
    }
    unlinkat(folder_, ours, 0);
    stopWatching();
    return;
  }
  if (!unsupported(errno) || renameat(folder_, ours, folder_, base.c_str()) != 0) {
    throw refused(because(errno));
  }
  stopWatching();
}

void removeUnplacedFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeWatched;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction earlier {};
    // A signal ignored (a background job's SIGINT, nohup's SIGHUP) stays so.
    if (sigaction(signal, nullptr, &earlier) == 0 && earlier.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace nqp
