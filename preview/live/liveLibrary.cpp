/*
 * Copies a shader library file into sealed memory and tracks which copy is in use, being tried or
 * refused. changedBuild() compares file stamps and hands out a new copy; the caller then reports
 * the outcome through adopt(), refuse() or fail(), which move the stamp between the tried and
 * refused slots and update the list of builds to fall back on. The mutex guards that shared state,
 * while the slow file work in taken() runs outside it.
 */
#include "preview/live/liveLibrary.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "decl/fileText.h"
#include "preview/io/memoryFile.h"

namespace nqp::live {

namespace {

// Builds kept to fall back on, the one in use among them.
constexpr std::size_t kBuildsKept = 4;

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020, so two writes within
  // the same second can still differ.
  return FileStamp{
      static_cast<std::int64_t>(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(file.st_size), file.st_ino};
}

std::string utcTime(std::int64_t nanoseconds) {
  const auto seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// "12:03:10" of "2026-12-25 12:03:10": a build as the page names it.
std::string timeOfDay(const LibraryBuild& build) {
  const std::size_t space = build.modified.find(' ');
  return space == std::string::npos ? build.modified : build.modified.substr(space + 1);
}

std::string because(int error) { return std::strerror(error); }

// The first `size` bytes of one file into the other; 0, or the error.
int copied(int from, int to, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // With a null offset sendfile moves the source's own read position, so each round goes on
    // where the last one stopped after a partial copy or an interruption.
    const ssize_t n = sendfile(to, from, nullptr, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // the file was cut meanwhile: the loader refuses what is left
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The file's bytes in a sealed file in memory. The library is opened
// without blocking and checked on the open file, so that a FIFO put in its
// place cannot stall the copy.
Descriptor inMemory(const std::string& path) {
  const std::string refused = path + ": cannot load the shader library: ";
  if (const auto kind = decl::irregularFileKind(path)) {
    throw std::runtime_error(refused + "it is " + *kind);
  }
  const Descriptor source(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!source || fstat(source.get(), &info) != 0)
    throw std::runtime_error(refused + because(errno));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(refused + "it is not a regular file");
  // The size is fixed here: bytes appended to the file afterwards are not copied.
  const auto size = static_cast<std::size_t>(info.st_size);
  Descriptor copy;
  try {
    copy = memoryFile("nq_rampReflection build", size, true);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path +
                             ": cannot take the library into memory to load it: " + e.what());
  }
  if (const int error = copied(source.get(), copy.get(), size)) {
    throw std::runtime_error(path +
                             ": cannot take the library into memory to load it: " + because(error));
  }
  // Sealed last, once all the bytes are written.
  sealMemoryFile(copy.get());
  return copy;
}

}  // namespace

LiveLibrary::LiveLibrary(const ShadingSetup& setup) : path_(setup.library.string()) {
  // The stamp is read before the bytes. If the file is replaced in between, the copy carries the
  // older stamp, and a later look sees a different one and takes the file again.
  const std::optional<FileStamp> stamp = stampOf(path_);
  first_ = taken(stamp.value_or(FileStamp{}));
  lastSeen_ = stamp;
}

// Locks mutex_ itself to draw the number, so callers must not hold it. A copy that throws uses up
// no number.
std::shared_ptr<const LibraryBuild> LiveLibrary::taken(const FileStamp& stamp) {
  auto build = std::make_shared<LibraryBuild>();
  build->bytes = inMemory(path_);
  build->stamp = stamp;
  build->modified = utcTime(stamp.modifiedNanoseconds);
  build->declaration = decl::fileText(std::filesystem::path(path_).replace_extension(".mi"));
  const std::lock_guard<std::mutex> lock(mutex_);
  build->id = ++builds_;
  return build;
}

std::shared_ptr<const LibraryBuild> LiveLibrary::current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!inUse_.empty()) return inUse_.back().build;
  return first_;
}

LibraryStatus LiveLibrary::status() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Prefers the build in use, then the last one that was, then the first one taken, with version
  // 0. The mixed operands make the result a temporary copy, which the reference keeps alive to the
  // end of the function. Its build is null if the first one failed before being adopted, hence the
  // test below.
  const InUse& named = !inUse_.empty()    ? inUse_.back()
                       : lastInUse_.build ? lastInUse_
                                          : InUse{first_, 0};
  return {path_, named.build ? named.build->modified : "", named.version, reloadError_,
          buildError_};
}

std::shared_ptr<const LibraryBuild> LiveLibrary::changedBuild() {
  const std::optional<FileStamp> stamp = stampOf(path_);
  // Records this look before judging it, so that two looks in a row must agree: for stamps A, B,
  // C, C only the fourth look goes on. A missing file resets the count. lastSeen_ is not under the
  // mutex, so calls of this method must not overlap.
  const std::optional<FileStamp> before = std::exchange(lastSeen_, stamp);
  if (!stamp || stamp != before) return nullptr;
  {
    // This scope must end before taken(), which locks the same non-recursive mutex.
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool inUse = !inUse_.empty() && inUse_.back().build->stamp == *stamp;
    if (inUse || stamp == refused_ || stamp == trying_) return nullptr;
  }
  try {
    std::shared_ptr<const LibraryBuild> build = taken(*stamp);
    const std::lock_guard<std::mutex> lock(mutex_);
    trying_ = *stamp;
    return build;
  } catch (const std::exception& e) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Remembering the stamp keeps an unreadable file from being copied again at every look.
    refused_ = *stamp;
    reloadError_ = e.what();
    return nullptr;
  }
}

void LiveLibrary::adopt(const std::shared_ptr<const LibraryBuild>& build, int version) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Every revision is adopted with its build: the one in use again changes
  // nothing.
  if (!inUse_.empty() && inUse_.back().build == build) return;
  if (build == first_) first_.reset();
  inUse_.push_back({build, version});
  // Adopting a fifth build drops the oldest entry, after which kept() no longer finds it unless it
  // is listed again further on.
  if (inUse_.size() > kBuildsKept) inUse_.erase(inUse_.begin());
  // A separate copy, because fail() may empty inUse_ while status() still has to name a build.
  lastInUse_ = inUse_.back();
  // A build taken new from its file: what was refused or failed before it
  // is past.
  refused_.reset();
  // Cleared only if it is this build's stamp; another build may be on trial meanwhile.
  if (trying_ == build->stamp) trying_.reset();
  reloadError_.clear();
  buildError_.clear();
}

void LiveLibrary::refuse(const LibraryBuild& build, const std::string& why) {
  const std::lock_guard<std::mutex> lock(mutex_);
  refused_ = build.stamp;
  if (trying_ == build.stamp) trying_.reset();
  reloadError_ = why;
}

std::shared_ptr<const LibraryBuild> LiveLibrary::kept(std::uint64_t id) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const InUse& kept : inUse_) {
    if (kept.build->id == id) return kept.build;
  }
  return first_ && first_->id == id ? first_ : nullptr;
}

std::shared_ptr<const LibraryBuild> LiveLibrary::fail(const LibraryBuild& failed,
                                                      const std::string& what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Removes by id throughout the list, since going back to an older build can list it twice:
  // adopting A, B, then A again leaves three entries, and a failure of A leaves only B.
  inUse_.erase(std::remove_if(inUse_.begin(), inUse_.end(),
                              [&](const InUse& kept) { return kept.build->id == failed.id; }),
               inUse_.end());
  if (first_ && first_->id == failed.id) first_.reset();
  refused_ = failed.stamp;
  if (trying_ == failed.stamp) trying_.reset();
  // If the failed build was never adopted, the list is unchanged and this is still the build in
  // use.
  std::shared_ptr<const LibraryBuild> next = inUse_.empty() ? nullptr : inUse_.back().build;
  buildError_ = "the library build of " + timeOfDay(failed) + " " + what + "; " +
                (next ? "the build of " + timeOfDay(*next) + " is in use"
                      : "no build is in use until the library is rebuilt");
  return next;
}

}  // namespace nqp::live
