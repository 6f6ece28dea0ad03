// Files that live in memory alone (memfd): what the live server and its
// render worker hand each other by descriptor (a build of the shader
// library, a picture's pixels, the worker's pulse), so that nothing is ever
// left in a folder, however either process ends.
#pragma once

#include <cstddef>
#include <string>

#include "preview/io/descriptor.h"

namespace nqp {

// A new file of `bytes` zero bytes under `name` (which /proc shows), closed
// on exec; `sealable` lets sealMemoryFile() freeze it later. Throws
// std::runtime_error saying why it cannot be made.
Descriptor memoryFile(const char* name, std::size_t bytes, bool sealable = false);

// Forbids any later write, growth or shrinking of a sealable file, so that
// whoever is handed it reads what was written; throws std::runtime_error.
void sealMemoryFile(int descriptor);
// Forbids any later growth or shrinking of a sealable file, which may still
// be written.
void sealMemoryFileSize(int descriptor);
// Whether no one can shrink the file any more: only then is a mapping of a
// file that another process holds safe to read (reading past the end of a
// file that shrank is a SIGBUS).
bool sizeIsSealed(int descriptor);

// The size of the open file; throws std::runtime_error.
std::size_t fileSize(int descriptor);

// The name by which a process loads or opens its own open descriptor.
std::string descriptorPath(int descriptor);

// A file's first bytes mapped into this process, unmapped when it goes.
class MappedFile {
 public:
  // Throws std::runtime_error when the file is shorter than `bytes` or
  // cannot be mapped.
  static MappedFile readable(int descriptor, std::size_t bytes);
  static MappedFile writable(int descriptor, std::size_t bytes);

  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(int descriptor, std::size_t bytes, int protection);

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace nqp
