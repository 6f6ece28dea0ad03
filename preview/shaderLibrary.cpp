/*
 * Loads a shader library with dlopen and hands out its entry point once the version function
 * agrees with the declaration. Failures are thrown as runtime_error with the path in front.
 */
#include "preview/shaderLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace nqp {

ShaderLibrary::ShaderLibrary(std::string path) : path_(std::move(path)) {
  // Binding every symbol now turns a renderer function the library needs but
  // this renderer lacks into a load error instead of a crash mid-render.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Reading dlerror also clears it, so the message is fetched once and kept.
    const char* why = dlerror();
    throw std::runtime_error(path_ +
                             ": cannot load the shader library: " + (why ? why : "unknown error"));
  }
}

// The handle is never null here, since a constructor that throws gets no destructor call. Entry
// points handed out must not be called after this.
ShaderLibrary::~ShaderLibrary() { dlclose(handle_); }

void* ShaderLibrary::symbol(const std::string& name) const {
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  if (address == nullptr) {
    throw std::runtime_error(path_ + ": the shader library does not export " + name);
  }
  return address;
}

LibraryShaderFunction ShaderLibrary::entryPoint(const std::string& name, miInteger version) const {
  void* entry = symbol(name);
  const std::string versionName = name + "_version";
  // The version function is called before the entry point is handed out, so a mismatch shows up at
  // loading and not during a render.
  auto versionFunction = reinterpret_cast<miInteger (*)()>(symbol(versionName));
  const miInteger found = versionFunction();
  if (found != version) {
    throw std::runtime_error(path_ + ": " + versionName + " returns " + std::to_string(found) +
                             ", but the declaration of " + name + " says version " +
                             std::to_string(version));
  }
  return reinterpret_cast<LibraryShaderFunction>(entry);
}

}  // namespace nqp
