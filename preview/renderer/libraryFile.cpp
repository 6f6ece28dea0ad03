/*
 * Reads the ELF header and the program header table of a file and compares the offsets they give
 * with the file's size. libraryFileFault first turns away what is not a regular file, then hands
 * the header to headerFault, and reads the segments only once that has accepted the table's place
 * and entry size. The first fault found ends the check and is returned as text.
 */
#include "preview/renderer/libraryFile.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace nqp {

namespace {

// [offset, offset + length) within a file of `size` bytes, without overflow.
bool insideFile(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping. A sum could wrap: offset 16 and length
  // 2^64 - 8 add up to 8, which would pass in a 100-byte file.
  return offset <= size && length <= size - offset;
}

bool readAt(std::ifstream& in, std::uint64_t offset, void* into, std::size_t length) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(into), static_cast<std::streamsize>(length));
  return static_cast<bool>(in);
}

std::optional<std::string> headerFault(const Elf64_Ehdr& header, std::uint64_t size) {
  if (size < EI_NIDENT || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return "not a 64-bit ELF file";
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return "not a little-endian ELF file";
  // Comes after the identification bytes, so a 20-byte file of the 32-bit class is reported as not
  // 64-bit; the fields read below need the whole header.
  if (size < sizeof(Elf64_Ehdr)) return "the ELF header is cut short";
  if (header.e_machine != EM_X86_64) return "not built for x86-64";
  if (header.e_type != ET_DYN) return "not a shared object";
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return "program headers of an unknown size";
  if (!insideFile(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), size)) {
    return "the program header table lies beyond the end of the file";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> libraryFileFault(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return error.message();
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return "cannot read the file";

  Elf64_Ehdr header{};
  readAt(in, 0, &header, static_cast<std::size_t>(std::min<std::uintmax_t>(size, sizeof(header))));
  if (auto fault = headerFault(header, size)) return fault;

  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!readAt(in, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) {
    return "cannot read the file";
  }
  for (const Elf64_Phdr& segment : segments) {
    // p_filesz rather than p_memsz, which may be larger: the excess is zero-filled memory that
    // takes no room in the file.
    if (segment.p_type == PT_LOAD && !insideFile(segment.p_offset, segment.p_filesz, size)) {
      return "a loadable segment lies beyond the end of the file";
    }
  }
  return std::nullopt;
}

}  // namespace nqp
