// The nqpreview command: faults in the scene file are reported at their
// file:line:column, faults in the library name the library, either gives a
// non-zero exit and no image; a good run writes the images it is asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "previewTesting.h"

namespace nqp::testing {
namespace {

const char* const kQuiet = "--quiet";

struct SceneFault {
  const char* what;
  const char* body;      // after the include of the shader's declaration
  const char* position;  // line:column in scene.mi
};

const SceneFault kSceneFaults[] = {
    {"unknown parameter", "shader \"a\" \"nq_rampReflection\" (\n  \"roughnes\" 0.3\n)\n", "3:3"},
    {"wrong type", "shader \"a\" \"nq_rampReflection\" (\n  \"roughness\" on\n)\n", "3:15"},
    {"wrong number of values",
     "shader \"a\" \"nq_rampReflection\" (\n  \"ramp\" [ { \"color\" 1 0 } ]\n)\n", "3:22"},
    {"bad syntax",
     "shader \"a\" \"nq_rampReflection\" (\n  \"roughness\" 0.3\n  \"samples\" 4\n)\n", "4:3"},
    {"missing include", "$include \"missing.mi\"\n", "2:1"},
    {"attachment to an unknown shader",
     "shader \"a\" \"nq_rampReflection\" (\n  \"roughness\" = \"nothing\"\n)\n", "3:17"},
    {"attachment of the wrong kind",
     "shader \"n\" \"nqp_noise\" ()\nshader \"a\" \"nq_rampReflection\" (\n  \"roughness\" = "
     "\"n\"\n)\n",
     "4:17"},
};

TEST(Command, SceneFaultsAreReportedAtTheirPosition) {
  for (const SceneFault& fault : kSceneFaults) {
    const ScratchDirectory scratch;
    const std::string scene = scratch.write("scene.mi", sceneText(fault.body)).string();
    const std::string image = (scratch.path() / "out.png").string();
    const CommandResult result = runNqpreview({scene, "-o", image, kQuiet});
    EXPECT_EQ(result.exitCode, 1) << fault.what;
    EXPECT_EQ(result.errors.rfind(scene + ":" + fault.position + ": ", 0), 0u)
        << fault.what << ": " << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image)) << fault.what;
  }
}

TEST(Command, LibraryFaultsNameTheLibrary) {
  const struct {
    const char* library;
    const char* problem;
  } faults[] = {
      {"/nonexistent/nq_rampReflection.so", "cannot load the shader library"},
      {NQ_TEST_NO_ENTRY, "does not export nq_rampReflection"},
      {NQ_TEST_WRONG_VERSION, "nq_rampReflection_version returns 2, but the declaration"},
  };
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string image = (scratch.path() / "out.png").string();
  for (const auto& fault : faults) {
    const CommandResult result =
        runNqpreview({scene, "--library", fault.library, "-o", image, kQuiet});
    EXPECT_EQ(result.exitCode, 1) << fault.library;
    EXPECT_EQ(result.errors.rfind(std::string(fault.library) + ": ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(fault.problem), std::string::npos) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image));
  }
}

TEST(Command, UnreadableInputsGiveAClearError) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string brokenObj = scratch.write("broken.obj", "v 0 0 0\nf 1 2 3\n").string();
  const std::string image = (scratch.path() / "out.png").string();
  const struct {
    std::vector<std::string> options;
    std::string message;
  } faults[] = {
      {{"--object", (scratch.path() / "absent.obj").string()}, "absent.obj: cannot read the mesh"},
      {{"--object", brokenObj}, "broken.obj: "},
      {{"--env", (scratch.path() / "absent.exr").string()},
       "absent.exr: cannot read the environment image"},
      {{"--shader", "nobody"}, "no shader instance nobody"},
  };
  for (const auto& fault : faults) {
    std::vector<std::string> arguments{scene, "-o", image, kQuiet};
    arguments.insert(arguments.end(), fault.options.begin(), fault.options.end());
    const CommandResult result = runNqpreview(arguments);
    EXPECT_EQ(result.exitCode, 1) << fault.message;
    EXPECT_NE(result.errors.find(fault.message), std::string::npos) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image));
  }
}

TEST(Command, WritesTheImageTheSwatchAndASummary) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("scene.mi", sceneText(R"(
shader "a" "nq_rampReflection" ("ramp" [ { "position" 0.5, "color" 1 1 1 } ])
)"))
                                .string();
  for (const char* name : {"out.png", "out.exr"}) {
    const std::string image = (scratch.path() / name).string();
    const std::string swatch = (scratch.path() / "swatch.png").string();
    const CommandResult result = runNqpreview({scene, "-o", image, "--swatch", swatch, "-W", "24",
                                               "-H", "16", "-s", "2", "--object", "torus"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_GT(std::filesystem::file_size(image), 0u) << name;
    EXPECT_GT(std::filesystem::file_size(swatch), 0u) << name;
    EXPECT_NE(result.errors.find("24x16, 2 spp, "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(" shader calls"), std::string::npos) << result.errors;
  }
}

TEST(Command, EveryExampleRenders) {
  const ScratchDirectory scratch;
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NQ_TEST_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".mi") continue;
    ++examples;
    const std::string image = (scratch.path() / "out.png").string();
    const CommandResult result = runNqpreview(
        {entry.path().string(), "-o", image, "-W", "16", "-H", "12", "-s", "1", kQuiet});
    EXPECT_EQ(result.exitCode, 0) << entry.path() << ": " << result.errors;
    EXPECT_TRUE(std::filesystem::exists(image)) << entry.path();
    std::filesystem::remove(image);
  }
  EXPECT_GE(examples, 10);
}

TEST(Command, HelpStatesTheWorldsConventions) {
  const ScratchDirectory scratch;
  const std::string output = (scratch.path() / "help.txt").string();
  const int status = std::system(("'" NQ_TEST_NQPREVIEW "' --help >'" + output + "' 2>&1").c_str());
  EXPECT_EQ(status, 0);
  std::ifstream in(output);
  const std::string help((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* convention :
       {"y is up", "scene units", "default camera stands at", "at most 256 MiB", "30 degrees"}) {
    EXPECT_NE(help.find(convention), std::string::npos) << convention;
  }
}

}  // namespace
}  // namespace nqp::testing
