#include "preview/live/liveLibrary.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "decl/fileText.h"

namespace nqp::live {

namespace {

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return std::nullopt;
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

// Closes the descriptor it holds.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

std::string because(int error) { return std::strerror(error); }

// A copy of the file under a new name in the temporary folder, removed when
// the copy goes: once loaded, the library no longer needs its file. The
// library is opened without blocking and checked on the open file, so that
// a FIFO put in its place cannot stall the copy.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::string& path) {
    const std::string refused = path + ": cannot load the shader library: ";
    if (const auto kind = decl::irregularFileKind(path))
      throw std::runtime_error(refused + "it is " + *kind);
    const Descriptor source{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (source.fd < 0 || fstat(source.fd, &info) != 0) {
      throw std::runtime_error(refused + because(errno));
    }
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(refused + "it is not a regular file");
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    name_ = (folder / "nq_live-XXXXXX.so").string();
    const Descriptor copy{mkstemps(name_.data(), 3)};
    if (copy.fd < 0) {
      throw std::runtime_error(path + ": cannot make a copy to load in " + folder.string() + ": " +
                               because(errno));
    }
    if (const int error = copied(source.fd, copy.fd, static_cast<std::size_t>(info.st_size))) {
      std::remove(name_.c_str());
      throw std::runtime_error(path + ": cannot copy the library to load it into " + name_ + ": " +
                               because(error));
    }
  }
  ~TemporaryCopy() { std::remove(name_.c_str()); }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  const std::string& name() const { return name_; }

 private:
  // The first `size` bytes of one file into the other; 0, or the error.
  static int copied(int from, int to, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = sendfile(to, from, nullptr, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;  // the file was cut meanwhile: the loader refuses what is left
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  std::string name_;
};

// The library at the path, loaded from a copy of its own: a build copied
// over the file in place (as cp does) then cannot change the pages the
// loader has mapped, which would end the process at the next shader call.
std::shared_ptr<const ShaderLibrary> loadFromCopy(const std::string& path,
                                                  const LibraryProbe& probe) {
  const TemporaryCopy copy(path);
  return std::make_shared<const ShaderLibrary>(path, probe, copy.name());
}

}  // namespace

LiveLibrary::LiveLibrary(const ShadingSetup& setup)
    : path_(setup.library.string()), probe_(setup.libraryProbe()) {
  const std::optional<FileStamp> stamp = stampOf(path_);
  inUse_ = {loadFromCopy(path_, probe_), stamp.value_or(FileStamp{})};
  lastSeen_ = stamp;
}

std::shared_ptr<const ShaderLibrary> LiveLibrary::current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return inUse_.library;
}

LibraryStatus LiveLibrary::status() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const decl::Declaration* declared = inUse_.library->declaration(probe_.entryPoint);
  return {path_, utcTime(inUse_.stamp.modifiedNanoseconds),
          declared != nullptr ? declared->version.value_or(1) : 0, reloadError_};
}

std::optional<LibraryBuild> LiveLibrary::changedBuild() {
  const std::optional<FileStamp> stamp = stampOf(path_);
  const std::optional<FileStamp> before = std::exchange(lastSeen_, stamp);
  if (!stamp || stamp != before) return std::nullopt;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (*stamp == inUse_.stamp || stamp == refused_) return std::nullopt;
  }
  LibraryBuild build{nullptr, *stamp};
  try {
    build.library = loadFromCopy(path_, probe_);
  } catch (const std::exception& e) {
    refuse(build, e.what());
    return std::nullopt;
  }
  return build;
}

void LiveLibrary::adopt(const LibraryBuild& build) {
  const std::lock_guard<std::mutex> lock(mutex_);
  inUse_ = build;
  refused_.reset();
  reloadError_.clear();
}

void LiveLibrary::refuse(const LibraryBuild& build, const std::string& why) {
  const std::lock_guard<std::mutex> lock(mutex_);
  refused_ = build.stamp;
  reloadError_ = why;
}

}  // namespace nqp::live
