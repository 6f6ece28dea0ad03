/*
 * Resolves the running executable's path, then builds the file paths from its folder, trying the
 * installed layout before falling back to the build tree's.
 */
#include "preview/app/programFiles.h"

#include <stdexcept>
#include <system_error>

namespace nqp {

namespace {

// Each relative to the executable's folder, as the build configured them.
const ProgramFiles kInstalled{NQ_INSTALLED_LIBRARY, NQ_INSTALLED_HELPERS_FILE,
                              NQ_INSTALLED_SHADER_INCLUDE_DIR};
const ProgramFiles kBuilt{NQ_BUILT_LIBRARY, NQ_BUILT_HELPERS_FILE, NQ_BUILT_SHADER_INCLUDE_DIR};

// Normalizing is purely textual: folder /opt/bin with ../share/x gives /opt/share/x, whether or
// not that exists.
ProgramFiles under(const std::filesystem::path& folder, const ProgramFiles& relative) {
  return {(folder / relative.library).lexically_normal(),
          (folder / relative.helpersFile).lexically_normal(),
          (folder / relative.shaderIncludeDirectory).lexically_normal()};
}

}  // namespace

ProgramFiles programFilesOf(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  ProgramFiles installed = under(folder, kInstalled);
  // With an error code passed, a failed check returns false instead of throwing, so the build
  // layout is chosen.
  std::error_code error;
  if (std::filesystem::exists(installed.helpersFile, error)) return installed;
  return under(folder, kBuilt);
}

ProgramFiles programFiles() {
  std::error_code error;
  // The link names the real binary, so a start through a symlink elsewhere still yields the
  // binary's own folder.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("nqpreview: cannot tell where its own executable lies: " +
                             error.message());
  }
  return programFilesOf(executable);
}

}  // namespace nqp
