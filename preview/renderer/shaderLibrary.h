// A shader library loaded the way the renderer loads one: dlopen, then the
// entry point and its version function looked up by the declared name. The
// declaration shipped beside the library (DIR/NAME.mi for DIR/NAME.so) says
// what its shaders' parameter blocks hold, and is read with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "decl/model.h"
#include "host/renderer.h"
#include "preview/renderer/libraryProbe.h"
#include "preview/renderer/rampReflectionShader.h"

namespace nqp {

class ShaderLibrary {
 public:
  // Throws std::runtime_error naming the file when it cannot be loaded,
  // before handing the loader a file that is not a whole x86-64 shared
  // object, and when it has no declaration beside it; decl::Error at a fault
  // in that declaration. The file is loaded here only once the probe has
  // loaded it in a child (libraryProbe.h); its refusal is thrown otherwise.
  // With `copy`, the loader maps that file instead, a copy of `path` under a
  // name it has not seen, so that a library rebuilt in place is loaded
  // afresh rather than handed back from the loader's cache; messages and the
  // declaration still go by `path`.
  ShaderLibrary(std::string path, const LibraryProbe& probe, const std::string& copy = "");
  ~ShaderLibrary();
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;

  const std::string& path() const { return path_; }
  const std::filesystem::path& declarationFile() const { return declarationFile_; }
  // The library's own declaration of the shader `name`, or nullptr.
  const decl::Declaration* declaration(std::string_view name) const {
    return declarations_.findDeclaration(name);
  }

  // The entry point `name`, after checking that it and `name`_version are
  // functions and that the latter returns `version`; throws
  // std::runtime_error naming the file otherwise.
  RampReflectionFunction entryPoint(const std::string& name, miInteger version) const;

  // What `name`_version returns; throws std::runtime_error naming the file
  // when the library exports no such function.
  miInteger version(const std::string& name) const;

 private:
  // The exported function `name`; throws when it is missing or is data.
  void* function(const std::string& name) const;

  std::string path_;
  std::filesystem::path declarationFile_;
  decl::Scene declarations_;
  void* handle_ = nullptr;
};

}  // namespace nqp
