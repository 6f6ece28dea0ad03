// What a renderer relies on in the built file, read from its ELF headers:
// the two exported entry points and nothing else, the renderer's functions
// left undefined, no library needed, no writable data, no static initializers.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The parts of a 64-bit little-endian ELF file that the checks read, bounds
// checked so a malformed file fails the test instead of crashing it.
class ElfFile {
 public:
  explicit ElfFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
        bytes_[EI_CLASS] != ELFCLASS64 || bytes_[EI_DATA] != ELFDATA2LSB) {
      throw std::runtime_error("not a 64-bit little-endian ELF file");
    }
  }

  Elf64_Ehdr header() const { return at<Elf64_Ehdr>(0); }
  std::vector<Elf64_Phdr> segments() const {
    return table<Elf64_Phdr>(header().e_phoff, header().e_phnum);
  }
  std::vector<Elf64_Shdr> sections() const {
    return table<Elf64_Shdr>(header().e_shoff, header().e_shnum);
  }
  std::string name(const Elf64_Shdr& section) const {
    return string(sections().at(header().e_shstrndx), section.sh_name);
  }

  struct Symbol {
    std::string name;
    Elf64_Sym entry;
  };
  // The dynamic symbols, without the null symbol at index 0.
  std::vector<Symbol> dynamicSymbols() const {
    const Elf64_Shdr dynsym = only(SHT_DYNSYM);
    const Elf64_Shdr names = sections().at(dynsym.sh_link);
    std::vector<Symbol> symbols;
    for (const Elf64_Sym& sym :
         table<Elf64_Sym>(dynsym.sh_offset, dynsym.sh_size / sizeof(Elf64_Sym))) {
      symbols.push_back({string(names, sym.st_name), sym});
    }
    if (!symbols.empty()) symbols.erase(symbols.begin());
    return symbols;
  }

  std::vector<Elf64_Dyn> dynamicEntries() const {
    const Elf64_Shdr dynamic = only(SHT_DYNAMIC);
    return table<Elf64_Dyn>(dynamic.sh_offset, dynamic.sh_size / sizeof(Elf64_Dyn));
  }
  std::string dynamicString(Elf64_Xword offset) const {
    return string(sections().at(only(SHT_DYNAMIC).sh_link), static_cast<Elf64_Word>(offset));
  }

 private:
  template <typename T>
  T at(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
      throw std::runtime_error("ELF read past the end of the file");
    }
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
  }
  template <typename T>
  std::vector<T> table(std::size_t offset, std::size_t count) const {
    std::vector<T> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back(at<T>(offset + i * sizeof(T)));
    return entries;
  }
  std::string string(const Elf64_Shdr& names, Elf64_Word offset) const {
    if (offset >= names.sh_size || names.sh_offset + names.sh_size > bytes_.size()) {
      throw std::runtime_error("ELF string outside its table");
    }
    const char* first = bytes_.data() + names.sh_offset + offset;
    return std::string(first, strnlen(first, names.sh_size - offset));
  }
  Elf64_Shdr only(Elf64_Word type) const {
    for (const Elf64_Shdr& s : sections()) {
      if (s.sh_type == type) return s;
    }
    throw std::runtime_error("ELF section missing");
  }

  std::vector<char> bytes_;
};

const ElfFile& shaderFile() {
  static const ElfFile file(NQ_SHADER_PATH);
  return file;
}

using Names = std::set<std::string>;

TEST(Abi, FileNameHasNoLibPrefix) {
  const std::string path = NQ_SHADER_PATH;
  EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "nq_rampReflection.so");
}

TEST(Abi, PositionIndependentSharedObjectForX8664) {
  const ElfFile& elf = shaderFile();
  EXPECT_EQ(elf.header().e_type, ET_DYN);
  EXPECT_EQ(elf.header().e_machine, EM_X86_64);
  for (const Elf64_Dyn& entry : elf.dynamicEntries()) {
    EXPECT_NE(entry.d_tag, DT_TEXTREL);
    if (entry.d_tag == DT_FLAGS) {
      EXPECT_EQ(entry.d_un.d_val & DF_TEXTREL, 0u);
    }
  }
  for (const Elf64_Phdr& segment : elf.segments()) {
    EXPECT_NE(segment.p_type, PT_INTERP);  // a library, not a program
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      EXPECT_EQ(segment.p_flags & PF_W, 0u) << "writable code";
    }
  }
}

TEST(Abi, ExportsExactlyTheTwoEntryPointsUnmangled) {
  Names exported;
  for (const ElfFile::Symbol& symbol : shaderFile().dynamicSymbols()) {
    if (symbol.entry.st_shndx == SHN_UNDEF) continue;
    const unsigned bind = ELF64_ST_BIND(symbol.entry.st_info);
    const unsigned visibility = ELF64_ST_VISIBILITY(symbol.entry.st_other);
    if (bind == STB_LOCAL || visibility == STV_HIDDEN || visibility == STV_INTERNAL) continue;
    exported.insert(symbol.name);
    EXPECT_EQ(ELF64_ST_TYPE(symbol.entry.st_info), STT_FUNC) << symbol.name;
    EXPECT_EQ(bind, STB_GLOBAL) << symbol.name;
  }
  EXPECT_EQ(exported, (Names{"nq_rampReflection", "nq_rampReflection_version"}));
}

// Only the seven renderer functions: not even libc or libm is used.
TEST(Abi, LeavesExactlyTheRendererFunctionsUndefined) {
  Names undefined;
  for (const ElfFile::Symbol& symbol : shaderFile().dynamicSymbols()) {
    if (symbol.entry.st_shndx == SHN_UNDEF) undefined.insert(symbol.name);
  }
  EXPECT_EQ(undefined,
            (Names{"mi_phen_eval", "mi_point_to_camera", "mi_vector_to_camera", "mi_reflection_dir",
                   "mi_reflection_dir_glossy", "mi_trace_reflection", "mi_sample"}));
}

// No NEEDED entry at all: the renderer loads the file alone, without even
// libc or libm.
TEST(Abi, NeedsNoLibrary) {
  const ElfFile& elf = shaderFile();
  Names needed;
  for (const Elf64_Dyn& entry : elf.dynamicEntries()) {
    if (entry.d_tag == DT_NEEDED) needed.insert(elf.dynamicString(entry.d_un.d_val));
  }
  EXPECT_EQ(needed, Names{});
}

TEST(Abi, NoStaticInitializersOrWritableDataOfItsOwn) {
  const ElfFile& elf = shaderFile();
  for (const Elf64_Dyn& entry : elf.dynamicEntries()) {
    for (Elf64_Sxword tag : {DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY}) {
      EXPECT_NE(entry.d_tag, tag);
    }
  }
  const Names forbidden = {".data",       ".bss",        ".tdata",         ".tbss",
                           ".init_array", ".fini_array", ".preinit_array", ".ctors",
                           ".dtors",      ".init",       ".fini"};
  for (const Elf64_Shdr& section : elf.sections()) {
    const std::string name = elf.name(section);
    if (forbidden.count(name) != 0) {
      EXPECT_EQ(section.sh_size, 0u) << name;
    }
  }
  // What is writable at load time (the dynamic section and the GOT) is the
  // loader's, and is made read-only once relocated: every writable segment
  // lies inside the RELRO segment, and there is no thread-local storage.
  std::vector<Elf64_Phdr> relro;
  for (const Elf64_Phdr& segment : elf.segments()) {
    EXPECT_NE(segment.p_type, PT_TLS);
    if (segment.p_type == PT_GNU_RELRO) relro.push_back(segment);
  }
  for (const Elf64_Phdr& segment : elf.segments()) {
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    bool covered = false;
    for (const Elf64_Phdr& r : relro) {
      covered |= r.p_vaddr <= segment.p_vaddr &&
                 segment.p_vaddr + segment.p_memsz <= r.p_vaddr + r.p_memsz;
    }
    EXPECT_TRUE(covered) << "writable segment at " << segment.p_vaddr << " outside RELRO";
  }
}

}  // namespace
