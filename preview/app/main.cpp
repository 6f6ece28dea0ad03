// nqpreview: loads the shader library as the renderer does and renders a
// shader ball with it.
#include <tbb/global_control.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <iostream>

#include "preview/app/commandLine.h"
#include "preview/app/preview.h"
#include "preview/app/programFiles.h"
#include "preview/app/versions.h"
#include "preview/live/renderWorker.h"
#include "preview/live/workerProcess.h"
#include "preview/renderer/libraryProbe.h"
#include "preview/serve/liveServer.h"

namespace {

// Shaders run nested in one another on the rendering threads: the attached
// ones inside the shader they are attached to (64 deep at most), and all of
// them again inside every reflection (64 levels at most). At both limits an
// optimised build needs about 2 MiB of stack and an AddressSanitizer build
// about 5.5 MiB, more than oneTBB's 4 MiB worker default. Set before any
// worker starts (Embree's scene builds start them too).
constexpr std::size_t kRenderingThreadStack = std::size_t{16} << 20;

}  // namespace

int main(int argc, char** argv) {
  // A child started to try a shader library (libraryProbe.h) does that alone.
  if (argc > 1 && argv[1] == nqp::kLibraryProbeMode) return nqp::runLibraryProbe(argc, argv);
  const tbb::global_control threadStack(tbb::global_control::thread_stack_size,
                                        kRenderingThreadStack);
  // A live server's render worker (renderWorker.h) renders alone too.
  if (argc > 1 && argv[1] == nqp::live::kRenderWorkerMode) {
    return nqp::live::runRenderWorker(argc, argv);
  }
  // Over a file size limit a write is to fail and be reported, leaving the
  // earlier image in place, rather than end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  nqp::ProgramFiles files;
  try {
    files = nqp::programFiles();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  nqp::Options options;
  options.shading.library = files.library;
  options.shading.helpersFile = files.helpersFile;
  // This very program tries every library: the child then resolves the
  // library's mi_* symbols against the same executable, even after its file
  // has been rebuilt.
  options.shading.probeProgram = "/proc/self/exe";
  if (const auto exitCode = nqp::parseCommandLine(argc, argv, &options)) return *exitCode;
  if (options.version) return nqp::printVersions(options.shading, std::cout, std::cerr);
  // The shader's own declaration file is found without being asked for.
  options.shading.includeDirectories.push_back(files.shaderIncludeDirectory);
  try {
    return options.serve ? nqp::serve::runLiveServer(
                               {options.shading, options.stage, options.recordMiB << 20},
                               options.bind, options.port, options.fresh)
                         : nqp::runPreview(options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
