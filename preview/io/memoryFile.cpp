/*
 * Makes files that live only in memory, fixes their size or contents with seals, and maps them.
 * The usual course is memoryFile() with sealable set, a writable mapping to fill it, then a seal;
 * a MappedFile owns its mapping and unmaps it when it goes.
 */
#include "preview/io/memoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace nqp {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

Descriptor memoryFile(const char* name, std::size_t bytes, bool sealable) {
  // Sealing has to be allowed at creation: the kernel refuses every later seal on a file made
  // without it.
  Descriptor file(memfd_create(name, MFD_CLOEXEC | (sealable ? MFD_ALLOW_SEALING : 0U)));
  if (!file) fail("cannot make a file in memory", errno);
  if (ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
    fail("cannot make a file in memory of " + std::to_string(bytes) + " bytes", errno);
  }
  return file;
}

void sealMemoryFile(int descriptor) {
  // The write seal is refused while a shared writable mapping exists, so a writable MappedFile of
  // this file must be gone first. The last seal bars any further ones.
  if (fcntl(descriptor, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
      0) {
    fail("cannot seal a file in memory", errno);
  }
}

void sealMemoryFileSize(int descriptor) {
  // Contents stay writable; only the size is fixed.
  if (fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    fail("cannot seal a file in memory", errno);
  }
}

bool sizeIsSealed(int descriptor) {
  const int seals = fcntl(descriptor, F_GET_SEALS);
  // A descriptor that does not support seals gives -1 and counts as not sealed.
  return seals >= 0 && (seals & F_SEAL_SHRINK) != 0;
}

std::size_t fileSize(int descriptor) {
  struct stat file {};
  if (fstat(descriptor, &file) != 0) fail("cannot tell a file's size", errno);
  return static_cast<std::size_t>(file.st_size);
}

std::string descriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

MappedFile MappedFile::readable(int descriptor, std::size_t bytes) {
  return {descriptor, bytes, PROT_READ};
}

MappedFile MappedFile::writable(int descriptor, std::size_t bytes) {
  return {descriptor, bytes, PROT_READ | PROT_WRITE};
}

MappedFile::MappedFile(int descriptor, std::size_t bytes, int protection) : size_(bytes) {
  // Touching mapped pages past a file's end raises SIGBUS, so a short file is refused before
  // mapping.
  if (fileSize(descriptor) < bytes) {
    throw std::runtime_error("a file in memory holds fewer than the " + std::to_string(bytes) +
                             " bytes it should");
  }
  // mmap rejects a length of 0, so an empty range gets no mapping.
  if (bytes == 0) return;
  data_ = mmap(nullptr, bytes, protection, MAP_SHARED, descriptor, 0);
  if (data_ == MAP_FAILED) {
    data_ = nullptr;
    fail("cannot map a file in memory", errno);
  }
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace nqp
