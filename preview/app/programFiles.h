// Where nqpreview finds what it reads besides its arguments: the shader
// library it renders with by default, the helper shaders' declarations and
// the folder that holds the shader's declaration (searched by $include).
// All lie relative to the executable itself, as installed (bin/nqpreview
// beside share/nq_rampReflection/ and lib/nq_rampReflection/, the folder of
// the library and its declaration) or as built (the build tree's
// preview/nqpreview beside its shader/ folder), so that an installed copy
// works wherever it is put and none depends on the source tree.
#pragma once

#include <filesystem>

namespace nqp {

struct ProgramFiles {
  std::filesystem::path library;
  std::filesystem::path helpersFile;
  std::filesystem::path shaderIncludeDirectory;
};

// For the executable at `executable`: the installed layout when the helper
// declarations lie where an installation puts them, the build tree's
// otherwise.
ProgramFiles programFilesOf(const std::filesystem::path& executable);

// For this process's own executable; throws std::runtime_error when the
// system does not say where that is.
ProgramFiles programFiles();

}  // namespace nqp
