#include "preview/renderer/shaderLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "decl/reader.h"
#include "preview/io/memoryFile.h"
#include "preview/renderer/exportedFunction.h"
#include "preview/renderer/libraryFile.h"

namespace nqp {

namespace {

decl::Scene declarationsIn(const std::filesystem::path& file, const std::string& libraryPath,
                           const LibraryInMemory* build) {
  const auto missing = [&] {
    return std::runtime_error(libraryPath + ": no declaration beside the shader library (" +
                              file.string() + ")");
  };
  decl::Result<decl::Scene> read = decl::Scene{};
  if (build != nullptr) {
    if (!build->declaration) throw missing();
    read = decl::parseText(*build->declaration, file.string(), decl::FileIncludeResolver());
  } else {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) throw missing();
    read = decl::parseFile(file, decl::FileIncludeResolver());
  }
  if (!read) throw read.error();
  return std::move(read).value();
}

// A descriptor of the build whose /proc name no library loaded in this
// process has: the loader hands back the library it has mapped under a
// name, and a descriptor's number is used again once it is closed.
Descriptor unloadedName(int descriptor, const std::string& path) {
  std::vector<Descriptor> taken;
  for (;;) {
    Descriptor copy(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
      throw std::runtime_error(path + ": cannot load the shader library: " + std::strerror(errno));
    }
    void* loaded = dlopen(descriptorPath(copy.get()).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (loaded == nullptr) return copy;
    dlclose(loaded);
    taken.push_back(std::move(copy));
  }
}

}  // namespace

ShaderLibrary::ShaderLibrary(std::string path, const LibraryProbe& probe,
                             const LibraryInMemory* build, WorkPulse* pulse)
    : path_(std::move(path)),
      declarationFile_(std::filesystem::path(path_).replace_extension(".mi")),
      pulse_(pulse) {
  if (build != nullptr) mapped_ = unloadedName(build->descriptor, path_);
  const std::string mapped = mapped_ ? descriptorPath(mapped_.get()) : path_;
  // The loader trusts the file it maps; a truncated or foreign one would
  // crash it rather than fail.
  if (const auto fault = libraryFileFault(mapped)) {
    throw std::runtime_error(path_ + ": cannot load the shader library: " + *fault);
  }
  declarations_ = declarationsIn(declarationFile_, path_, build);
  // dlopen looks a name without a slash up in the system's library path; a
  // path the user gives names a file, so it gets one. Binding every symbol
  // now turns a renderer function the library needs but this renderer lacks
  // into a load error instead of a crash mid-render.
  const std::string file = mapped.find('/') == std::string::npos ? "./" + mapped : mapped;
  if (const auto refusal = libraryProbeRefusal(probe, file, mapped_.get())) {
    throw std::runtime_error(path_ + ": " + *refusal);
  }
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(
        path_ + ": cannot load the shader library: " + (why != nullptr ? why : "unknown error"));
  }
}

ShaderLibrary::~ShaderLibrary() { dlclose(handle_); }

void* ShaderLibrary::function(const std::string& name) const {
  std::string why;
  void* address = exportedFunction(handle_, name, &why);
  if (address == nullptr) throw std::runtime_error(path_ + ": " + why);
  return address;
}

RampReflectionFunction ShaderLibrary::entryPoint(const std::string& name, miInteger version) const {
  void* entry = function(name);
  const miInteger found = this->version(name);
  if (found != version) {
    throw std::runtime_error(path_ + ": " + name + "_version returns " + std::to_string(found) +
                             ", but the declaration of " + name + " says version " +
                             std::to_string(version));
  }
  return reinterpret_cast<RampReflectionFunction>(entry);
}

miInteger ShaderLibrary::version(const std::string& name) const {
  const auto versionFunction = reinterpret_cast<miInteger (*)()>(function(name + "_version"));
  const LibraryCall call(pulse_);
  return versionFunction();
}

}  // namespace nqp
