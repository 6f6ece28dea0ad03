// A shader library loaded the way the renderer loads one: dlopen, then the
// entry point and its version function looked up by the declared name.
#pragma once

#include <string>

#include "host/renderer.h"
#include "shader/rampReflectionParams.h"

namespace nqp {

// Every shader is called as result, state, parameter block. The helper
// shaders are defined with this type; the library's entry point is called
// through its own, since calling a function through another type is undefined.
using ShaderFunction = miBoolean (*)(void* result, miState* state, void* parameters);
using LibraryShaderFunction = miBoolean (*)(miColor* result, miState* state,
                                            nq_rampReflection_params* parameters);

class ShaderLibrary {
 public:
  // Throws std::runtime_error naming the file when it cannot be loaded,
  // before handing the loader a file that is not a whole x86-64 shared object.
  explicit ShaderLibrary(std::string path);
  ~ShaderLibrary();
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;

  const std::string& path() const { return path_; }

  // The entry point `name`, after checking that it and `name`_version are
  // functions and that the latter returns `version`; throws
  // std::runtime_error naming the file otherwise.
  LibraryShaderFunction entryPoint(const std::string& name, miInteger version) const;

 private:
  // The exported function `name`; throws when it is missing or is data.
  void* function(const std::string& name) const;

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace nqp
