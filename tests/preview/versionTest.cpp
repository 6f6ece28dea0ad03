// nqpreview --version: the project's version, the shader interface's, and
// the version of the library it would render with, loaded as a render loads
// it, without a scene. A library that cannot be loaded fails it as it fails
// a render (Command.LibraryFaultsNameTheLibrary).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decl/reader.h"
#include "preview/renderer/rampReflectionShader.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

// The two lines printed before the library's.
const std::string kOwnVersions = std::string("nqpreview (nq_rampReflection) ") +
                                 NQ_PROJECT_VERSION + "\nshader interface version 1\n";

TEST(VersionOption, ReportsTheLibraryItWouldRenderWith) {
  const ScratchDirectory scratch;
  const std::filesystem::path built = NQ_SHADER_PATH;
  for (const auto& file : {built, std::filesystem::path(built).replace_extension(".mi")}) {
    std::filesystem::copy_file(file, scratch.path() / file.filename());
  }
  const std::string copy = (scratch.path() / built.filename()).string();
  const struct {
    std::vector<std::string> arguments;
    std::string library;
  } cases[] = {
      {{"--version"}, built.lexically_normal().string()},
      // --library is read wherever --version stands.
      {{"--version", "--library", copy}, copy},
      {{"--library", copy, "--version"}, copy},
  };
  for (const auto& c : cases) {
    const CommandResult result = runNqpreview(c.arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, kOwnVersions + "library " + c.library + ": version 1\n");
    EXPECT_EQ(result.errors, "");
  }
}

// The interface version nqpreview reports is the one the shipped declaration
// gives, which the library's version function returns (tests/decl).
TEST(VersionOption, TheInterfaceVersionIsTheShippedDeclarations) {
  const decl::Result<decl::Scene> shipped =
      decl::parseFile(NQ_SHADER_DIR "/nq_rampReflection.mi", decl::FileIncludeResolver());
  ASSERT_TRUE(shipped) << shipped.error().what();
  const decl::Declaration* declared = shipped.value().findDeclaration(kRampReflectionName);
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->version, kRampReflectionVersion);
}

}  // namespace
}  // namespace nqp::testing
