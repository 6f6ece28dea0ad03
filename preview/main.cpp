// nqpreview: loads the shader library as the renderer does and renders a
// shader ball with it.
#include <csignal>
#include <exception>
#include <iostream>

#include "preview/commandLine.h"
#include "preview/preview.h"

int main(int argc, char** argv) {
  // Over a file size limit a write is to fail and be reported, leaving the
  // earlier image in place, rather than end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  nqp::Options options;
  options.shading.library = NQ_DEFAULT_LIBRARY;
  options.shading.helpersFile = NQ_HELPERS_FILE;
  if (const auto exitCode = nqp::parseCommandLine(argc, argv, &options)) return *exitCode;
  // The shader's own declaration file is found without being asked for.
  options.shading.includeDirectories.emplace_back(NQ_SHADER_INCLUDE_DIR);
  try {
    return nqp::runPreview(options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
