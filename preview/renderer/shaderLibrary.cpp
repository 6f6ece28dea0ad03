#include "preview/renderer/shaderLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <stdexcept>
#include <utility>

#include "decl/reader.h"
#include "preview/renderer/libraryFile.h"

namespace nqp {

namespace {

// Whether the loaded symbol at `address` is code: calling data crashes.
bool isFunction(const void* address) {
  Dl_info info;
  void* entry = nullptr;  // the symbol table entry of the symbol at the address
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return false;
  const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

decl::Scene declarationsIn(const std::filesystem::path& file, const std::string& libraryPath) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    throw std::runtime_error(libraryPath + ": no declaration beside the shader library (" +
                             file.string() + ")");
  }
  decl::Result<decl::Scene> read = decl::parseFile(file, decl::FileIncludeResolver());
  if (!read) throw read.error();
  return std::move(read).value();
}

}  // namespace

ShaderLibrary::ShaderLibrary(std::string path, const std::string& copy)
    : path_(std::move(path)),
      declarationFile_(std::filesystem::path(path_).replace_extension(".mi")) {
  const std::string& mapped = copy.empty() ? path_ : copy;
  // The loader trusts the file it maps; a truncated or foreign one would
  // crash it rather than fail.
  if (const auto fault = libraryFileFault(mapped)) {
    throw std::runtime_error(path_ + ": cannot load the shader library: " + *fault);
  }
  declarations_ = declarationsIn(declarationFile_, path_);
  // dlopen looks a name without a slash up in the system's library path; a
  // path the user gives names a file, so it gets one. Binding every symbol
  // now turns a renderer function the library needs but this renderer lacks
  // into a load error instead of a crash mid-render.
  const std::string file = mapped.find('/') == std::string::npos ? "./" + mapped : mapped;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(
        path_ + ": cannot load the shader library: " + (why != nullptr ? why : "unknown error"));
  }
}

ShaderLibrary::~ShaderLibrary() { dlclose(handle_); }

void* ShaderLibrary::function(const std::string& name) const {
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) {
    throw std::runtime_error(path_ + ": the shader library does not export " + name);
  }
  if (!isFunction(address)) throw std::runtime_error(path_ + ": " + name + " is not a function");
  return address;
}

RampReflectionFunction ShaderLibrary::entryPoint(const std::string& name, miInteger version) const {
  void* entry = function(name);
  const std::string versionName = name + "_version";
  auto versionFunction = reinterpret_cast<miInteger (*)()>(function(versionName));
  const miInteger found = versionFunction();
  if (found != version) {
    throw std::runtime_error(path_ + ": " + versionName + " returns " + std::to_string(found) +
                             ", but the declaration of " + name + " says version " +
                             std::to_string(version));
  }
  return reinterpret_cast<RampReflectionFunction>(entry);
}

}  // namespace nqp
