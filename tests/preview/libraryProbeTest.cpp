// A library whose version function never returns is stopped at the probe's
// deadline, which the shading setup gives, and refused naming the library.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/shaderLibrary.h"

namespace nqp::testing {
namespace {

TEST(LibraryProbe, StopsALibraryThatDoesNotLoadAtTheSetupsDeadline) {
  ShadingSetup setup;
  setup.probeProgram = NQ_NQPREVIEW;
  setup.libraryWaits.probeDeadline = std::chrono::milliseconds(50);
  try {
    const ShaderLibrary library(NQ_TEST_HANGS, setup.libraryProbe());
    ADD_FAILURE() << "the library was loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(NQ_TEST_HANGS) +
                  ": the library did not load within 50 ms; its loading was stopped and it was "
                  "not loaded");
  }
}

}  // namespace
}  // namespace nqp::testing
