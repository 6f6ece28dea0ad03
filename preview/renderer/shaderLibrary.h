// A shader library loaded the way the renderer loads one: dlopen, then the
// entry point and its version function looked up by the declared name. The
// declaration shipped beside the library (DIR/NAME.mi for DIR/NAME.so) says
// what its shaders' parameter blocks hold, and is read with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decl/model.h"
#include "host/renderer.h"
#include "preview/io/descriptor.h"
#include "preview/renderer/libraryProbe.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/renderer/workPulse.h"

namespace nqp {

// A build of the library taken into memory (memoryFile.h) rather than
// loaded from its path, as the live session takes each one: a later build
// written over the file then changes nothing of it, and the loader, which
// hands back a library it has mapped under the same name, sees a new one.
struct LibraryInMemory {
  int descriptor = -1;  // the build's bytes
  // The text of its declaration as it stood beside the build; none when
  // there was none.
  std::optional<std::string> declaration;
};

class ShaderLibrary {
 public:
  // Throws std::runtime_error naming the file when it cannot be loaded,
  // before handing the loader a file that is not a whole x86-64 shared
  // object, and when it has no declaration beside it; decl::Error at a fault
  // in that declaration. The file is loaded here only once the probe has
  // loaded it in a child (libraryProbe.h); its refusal is thrown otherwise.
  // With `build`, the loader maps that instead, and its declaration is the
  // one read; messages and positions still go by `path`. Every call into
  // the library's code is counted on `pulse`, when there is one.
  ShaderLibrary(std::string path, const LibraryProbe& probe, const LibraryInMemory* build = nullptr,
                WorkPulse* pulse = nullptr);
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

  // Where this library's calls are counted (workPulse.h), or nullptr.
  WorkPulse* pulse() const { return pulse_; }

 private:
  // The exported function `name`; throws when it is missing or is data.
  void* function(const std::string& name) const;

  std::string path_;
  std::filesystem::path declarationFile_;
  decl::Scene declarations_;
  WorkPulse* pulse_;
  // A build in memory is loaded through a descriptor of its own, kept open
  // while it is loaded, so that no other build is ever loaded under its
  // name.
  Descriptor mapped_;
  void* handle_ = nullptr;
};

}  // namespace nqp
