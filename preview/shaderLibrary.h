// A shader library loaded the way the renderer loads one: dlopen, then the
// entry point and its version function looked up by the declared name.
#pragma once

#include <string>

#include "host/renderer.h"

namespace nqp {

// Every shader is called as result, state, parameter block.
using ShaderFunction = miBoolean (*)(void* result, miState* state, void* parameters);

class ShaderLibrary {
 public:
  // Throws std::runtime_error naming the file when it cannot be loaded.
  explicit ShaderLibrary(std::string path);
  ~ShaderLibrary();
  ShaderLibrary(const ShaderLibrary&) = delete;
  ShaderLibrary& operator=(const ShaderLibrary&) = delete;

  const std::string& path() const { return path_; }

  // The entry point `name`, after checking that `name`_version exists and
  // returns `version`; throws std::runtime_error naming the file otherwise.
  ShaderFunction entryPoint(const std::string& name, miInteger version) const;

 private:
  void* symbol(const std::string& name) const;

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace nqp
