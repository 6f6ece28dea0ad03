// The nqpreview command: faults in the scene file are reported at their
// file:line:column, faults in the library name the library, either gives a
// non-zero exit and no image; a good run writes the images it is asked for.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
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

// A copy of the real shader library, changed by `edit`, in the scratch directory.
std::string alteredLibrary(const ScratchDirectory& scratch, const std::string& name,
                           void (*edit)(std::string& bytes)) {
  std::ifstream in(NQ_TEST_LIBRARY, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  edit(bytes);
  return scratch.write(name, bytes).string();
}

TEST(Command, LibraryFaultsNameTheLibrary) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string image = (scratch.path() / "out.png").string();
  std::filesystem::create_directory(scratch.path() / "folder.so");
  const struct {
    std::string library;
    const char* problem;
  } faults[] = {
      {"/nonexistent/nq_rampReflection.so", "cannot load the shader library"},
      {NQ_TEST_NO_ENTRY, "does not export nq_rampReflection"},
      {NQ_TEST_WRONG_VERSION, "nq_rampReflection_version returns 2, but the declaration"},
      {NQ_TEST_DATA_VERSION, "nq_rampReflection_version is not a function"},
      {alteredLibrary(scratch, "truncated.so", [](std::string& b) { b.resize(4096); }),
       "cannot load the shader library: a loadable segment lies beyond the end of the file"},
      {alteredLibrary(scratch, "headerOnly.so", [](std::string& b) { b.resize(64); }),
       "cannot load the shader library: the program header table lies beyond the end"},
      {alteredLibrary(scratch, "arm.so",
                      [](std::string& b) {
                        b[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(EM_AARCH64);
                      }),
       "cannot load the shader library: not built for x86-64"},
      {scratch.write("text.so", "not a shared object\n").string(),
       "cannot load the shader library: not an ELF file"},
      {(scratch.path() / "folder.so").string(),
       "cannot load the shader library: not a regular file"},
  };
  for (const auto& fault : faults) {
    const CommandResult result =
        runNqpreview({scene, "--library", fault.library, "-o", image, kQuiet});
    EXPECT_EQ(result.exitCode, 1) << fault.library;
    EXPECT_EQ(result.errors.rfind(fault.library + ": ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(fault.problem), std::string::npos) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image));
  }
}

// A library named without a folder is a file in the current one, as any
// path the user gives, not a name for the system's library search.
TEST(Command, ALibraryNamedWithoutAFolderIsInTheCurrentOne) {
  const ScratchDirectory scratch;
  const std::filesystem::path library = NQ_TEST_LIBRARY;
  for (const auto& file : {library, std::filesystem::path(library).replace_extension(".mi")}) {
    std::filesystem::copy_file(file, scratch.path() / file.filename());
  }
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::vector<std::string> options{"-o", "out.png", "-W", "8", "-H", "8", "-s", "1", kQuiet};
  std::vector<std::string> arguments{scene, "--library", "nq_rampReflection.so"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const CommandResult found = runNqpreview(arguments, scratch.path());
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out.png"));

  arguments[2] = "absent.so";
  const CommandResult absent = runNqpreview(arguments, scratch.path());
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.errors.rfind("absent.so: ", 0), 0u) << absent.errors;
}

std::string shippedDeclaration() {
  std::ifstream in(NQ_TEST_SHADER_INCLUDE_DIR "/nq_rampReflection.mi");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The library reads its parameter block as its own declaration lays it out,
// so a scene may declare the shader itself only in the same way.
TEST(Command, ASceneDeclaresTheLibrarysShaderOnlyAsTheLibraryDoes) {
  const std::string instance = "shader \"n\" \"nq_rampReflection\" ()\n";
  std::string otherDefault = shippedDeclaration();
  otherDefault.replace(otherDefault.find("default 8"), 9, "default 4");
  std::string otherVersion = shippedDeclaration();
  otherVersion.replace(otherVersion.find("version 1"), 9, "version 2");
  const struct {
    const char* what;
    std::string declaration;
    const char* position;  // line:column of the declared name; empty: accepted
  } cases[] = {
      {"no parameters", "declare shader color \"nq_rampReflection\" ( ) version 1 end declare\n",
       "1:22"},
      {"one integer",
       "declare shader color \"nq_rampReflection\" ( integer \"interpolation\" ) version 1 end "
       "declare\n",
       "1:22"},
      {"another default", otherDefault, "5:11"},
      {"another version", otherVersion, "5:11"},
      {"the library's own, written out", shippedDeclaration(), ""},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const std::string scene = scratch.write("scene.mi", c.declaration + instance).string();
    const std::string image = (scratch.path() / "out.png").string();
    const CommandResult result =
        runNqpreview({scene, "-o", image, "-W", "8", "-H", "8", "-s", "1", kQuiet});
    if (*c.position == '\0') {
      EXPECT_EQ(result.exitCode, 0) << c.what << ": " << result.errors;
      EXPECT_TRUE(std::filesystem::exists(image)) << c.what;
      continue;
    }
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_EQ(result.errors.rfind(scene + ":" + c.position +
                                      ": declaration of \"nq_rampReflection\" differs from the "
                                      "library's own (nq_rampReflection.mi)",
                                  0),
              0u)
        << c.what << ": " << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image)) << c.what;
  }
}

TEST(Command, AShaderTheLibraryDoesNotDeclareIsALibraryFault) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("scene.mi", sceneText(R"(
declare shader color "other" () version 1 end declare
shader "o" "other" ()
)"))
                                .string();
  const CommandResult result =
      runNqpreview({scene, "--shader", "o", "-o", (scratch.path() / "out.png").string(), kQuiet});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors.rfind(std::string(NQ_TEST_LIBRARY) + ": ", 0), 0u) << result.errors;
  EXPECT_NE(result.errors.find("nq_rampReflection.mi declares no shader other"), std::string::npos)
      << result.errors;
}

// The deepest nesting the limits allow: a mirror room, where every ray
// reflects until the depth limit, shaded by a chain of library instances 64
// attachments deep, each one's key color the next one's result, the last a
// mirror. Every reflection level then runs 65 shader calls one inside the
// other, on the rendering threads' stacks.
TEST(Command, TheDeepestNestingTheLimitsAllowRenders) {
  const ScratchDirectory scratch;
  const std::string room = scratch
                               .write("room.obj", R"(v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
vn 0 0 1
vn 0 0 -1
vn 0 1 0
vn 0 -1 0
vn 1 0 0
vn -1 0 0
f 1//1 2//1 3//1 4//1
f 5//2 8//2 7//2 6//2
f 1//3 5//3 6//3 2//3
f 4//4 3//4 7//4 8//4
f 1//5 4//5 8//5 5//5
f 2//6 6//6 7//6 3//6
)")
                               .string();
  std::string chain;
  for (int k = 0; k < 64; ++k) {
    chain += "shader \"m" + std::to_string(k) + R"(" "nq_rampReflection" ("rampOnly" on, "ramp" [
    { "position" 0, "color" = "m)" +
             std::to_string(k + 1) + R"(" }, { "position" 1, "color" 1 1 1 } ])
)";
  }
  chain += R"(shader "m64" "nq_rampReflection" ("ramp" [
    { "position" 0, "color" 0.9 0.9 0.9 }, { "position" 1, "color" 0.9 0.9 0.9 } ])
)";
  const std::string scene = scratch.write("scene.mi", sceneText(chain)).string();
  const std::string image = (scratch.path() / "out.png").string();
  const CommandResult result = runNqpreview(
      {scene,      "--shader",  "m0",        "--object", room, "--no-ground", "--no-second-sphere",
       "--camera", "0.1,1,0.2", "--look-at", "0.3,1,-1", "-d", "64",          "-W",
       "16",       "-H",        "8",         "-s",       "1",  "-t",          "4",
       "-o",       image});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // 64 reflections after each eye ray's hit, 65 shader calls at each hit.
  EXPECT_NE(result.errors.find(", " + std::to_string(16 * 8 * 65 * 65) + " shader calls"),
            std::string::npos)
      << result.errors;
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
  for (const char* convention : {"y is up", "scene units", "default camera stands at"}) {
    EXPECT_NE(help.find(convention), std::string::npos) << convention;
  }
}

}  // namespace
}  // namespace nqp::testing
