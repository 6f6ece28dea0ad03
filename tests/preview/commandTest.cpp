// The nqpreview command: faults in the scene file are reported at their
// file:line:column, faults in the library name the library, either gives a
// non-zero exit and no image; a good run writes the images it is asked for,
// and a failed one changes no file.
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "preview/renderer/rampReflectionShader.h"
#include "preview/stage/camera.h"
#include "preview/stage/environment.h"
#include "preview/stage/stageSetup.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

const char* const kQuiet = "--quiet";

std::set<std::string> namesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::int32_t readInt32(const std::string& bytes, std::size_t at) {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// An OpenEXR image of 2 x 1 pixels whose header is made to declare a
// width x height data window, with a line offset table to match: the file
// opens, and beyond 2 x 1 its pixels are missing. OpenEXR files are little
// endian, as this machine is.
std::filesystem::path exrDeclaring(const ScratchDirectory& scratch, const std::string& name,
                                   int width, int height) {
  constexpr int kLinesPerBlock = 256;  // of DWAB compression: a short offset table
  std::filesystem::path path = scratch.path() / name;
  {
    Imf::Header header(2, 1);
    header.compression() = Imf::DWAB_COMPRESSION;
    Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
    const Imf::Rgba pixels[2] = {{0.5f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}};
    file.setFrameBuffer(pixels, 1, 2);
    file.writePixels(1);
  }
  std::string bytes = fileBytes(path);
  // The header: magic number and version, then attributes (name, type,
  // size, value) up to an empty name; the offset table follows.
  std::size_t at = 8;
  std::size_t dataWindow = 0;
  while (bytes[at] != '\0') {
    const std::string attribute = bytes.c_str() + at;
    at += attribute.size() + 1;
    at += std::strlen(bytes.c_str() + at) + 1;
    const std::int32_t size = readInt32(bytes, at);
    at += 4;
    if (attribute == "dataWindow") dataWindow = at;
    at += static_cast<std::size_t>(size);
  }
  const std::size_t offsetTable = at + 1;
  const std::int32_t window[4] = {0, 0, width - 1, height - 1};
  std::memcpy(&bytes[dataWindow], window, sizeof(window));
  const std::size_t blocks =
      static_cast<std::size_t>((height + kLinesPerBlock - 1) / kLinesPerBlock);
  // Every block's offset points at the one block of pixels there is.
  std::uint64_t firstBlock;
  std::memcpy(&firstBlock, bytes.data() + offsetTable, sizeof(firstBlock));
  firstBlock += (blocks - 1) * sizeof(firstBlock);
  std::string offsets;
  for (std::size_t b = 0; b < blocks; ++b) {
    offsets.append(reinterpret_cast<const char*>(&firstBlock), sizeof(firstBlock));
  }
  bytes.replace(offsetTable, sizeof(firstBlock), offsets);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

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
  std::ifstream in(NQ_SHADER_PATH, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  edit(bytes);
  return scratch.write(name, bytes).string();
}

TEST(Command, LibraryFaultsNameTheLibrary) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string image = (scratch.path() / "out.png").string();
  std::filesystem::copy_file(std::filesystem::path(NQ_SHADER_PATH).replace_extension(".mi"),
                             scratch.path() / "dynamic.mi");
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
      // Tried in a child before it is loaded: the crash ends the child, not
      // nqpreview. (A library that never loads is stopped at the probe's
      // deadline, which a test sets short: libraryProbeTest.cpp.)
      {alteredLibrary(scratch, "dynamic.so",
                      [](std::string& b) { b = withCorruptDynamicSection(b); }),
       "the library crashed the loader (SIGSEGV) and was not loaded"},
  };
  for (const auto& fault : faults) {
    const CommandResult result =
        runNqpreview({scene, "--library", fault.library, "-o", image, kQuiet});
    EXPECT_EQ(result.exitCode, 1) << fault.library;
    EXPECT_EQ(result.errors.rfind(fault.library + ": ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(fault.problem), std::string::npos) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(image));
    // --version loads the library as a render does, and fails alike after
    // the versions that need no library.
    const CommandResult version = runNqpreview({"--version", "--library", fault.library});
    EXPECT_EQ(version.exitCode, 1) << fault.library;
    EXPECT_EQ(version.errors, result.errors);
    EXPECT_EQ(version.output.find("\nlibrary "), std::string::npos) << version.output;
    EXPECT_NE(version.output.find("\nshader interface version 1\n"), std::string::npos);
  }
}

// A library named without a folder is a file in the current one, as any
// path the user gives, not a name for the system's library search.
TEST(Command, ALibraryNamedWithoutAFolderIsInTheCurrentOne) {
  const ScratchDirectory scratch;
  const std::filesystem::path library = NQ_SHADER_PATH;
  for (const auto& file : {library, std::filesystem::path(library).replace_extension(".mi")}) {
    std::filesystem::copy_file(file, scratch.path() / file.filename());
  }
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::vector<std::string> options{"-o", "out.png", "-W", "8", "-H", "8", "-s", "1", kQuiet};
  std::vector<std::string> arguments{scene, "--library", "nq_rampReflection.so"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const CommandResult found = runNqpreview(arguments, "cd '" + scratch.path().string() + "' && ");
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "out.png"));

  arguments[2] = "absent.so";
  const CommandResult absent = runNqpreview(arguments, "cd '" + scratch.path().string() + "' && ");
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_EQ(absent.errors.rfind("absent.so: ", 0), 0u) << absent.errors;
}

std::string shippedDeclaration() {
  std::ifstream in(NQ_SHADER_DIR "/nq_rampReflection.mi");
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
  EXPECT_EQ(result.errors.rfind(std::string(NQ_SHADER_PATH) + ": ", 0), 0u) << result.errors;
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
      {{"--object", brokenObj},
       "broken.obj:2:5: a face refers to vertex 2, which the file does not have (it has 1 vertex)"},
      {{"--env", (scratch.path() / "absent.exr").string()},
       "absent.exr: cannot read the environment image"},
      {{"--shader", "nobody"}, "no shader instance nobody"},
      {{"--env", exrDeclaring(scratch, "huge.exr", 100000, 100000).string()},
       "huge.exr: cannot read the environment image: it declares 100000 x 100000 pixels"},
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

TEST(Command, ReadsAnEnvironmentImage) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string image = (scratch.path() / "out.png").string();
  const std::string environment = exrDeclaring(scratch, "small.exr", 2, 1).string();
  const CommandResult result = runNqpreview(
      {scene, "-o", image, "--env", environment, "-W", "8", "-H", "8", "-s", "1", kQuiet});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(image));
}

TEST(Command, WritesTheImageTheSwatchAndASummary) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("scene.mi", sceneText(R"(
shader "a" "nq_rampReflection" ("ramp" [ { "position" 0.5, "color" 1 1 1 } ])
)"))
                                .string();
  for (const char* name : {"out.png", "out.exr", "OUT.EXR"}) {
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

// Values that no render can use and image names in no known format are
// refused before anything is read, naming the option. NaN passes every range
// check; infinite or far-out coordinates leave the ray tracer without
// precision.
TEST(Command, UsageErrorsNameTheOption) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::string image = (scratch.path() / "out.png").string();
  const auto in = [&scratch](const char* name) { return (scratch.path() / name).string(); };
  const struct {
    std::vector<std::string> options;
    const char* option;  // as the message names it
  } refused[] = {
      {{"--fov", "nan"}, "--fov"},
      {{"--camera", "nan,0,0"}, "--camera"},
      {{"--camera", "inf,0,0"}, "--camera"},
      {{"--camera", "1.9e18,1,1"}, "--camera"},
      {{"--camera", "0,1,10001"}, "--camera"},
      {{"--look-at", "0,-inf,0"}, "--look-at"},
      {{"--look-at", "-2e4,0,0"}, "--look-at"},
      {{"-o", in("out.jpg")}, "--output"},
      {{"-o", in("out")}, "--output"},
      {{"-o", in("out.png.tmp")}, "--output"},
      {{"--swatch", in("swatch.tif")}, "--swatch"},
      {{"--env", "nan,0,0"}, "--env"},
      {{"--env", "1,-inf,1"}, "--env"},
      {{"--env", "1,2"}, "--env"},
  };
  for (const auto& fault : refused) {
    std::vector<std::string> arguments{scene, "-o", image, "-W", "8", "-H", "8", "-s", "1", kQuiet};
    arguments.insert(arguments.end(), fault.options.begin(), fault.options.end());
    const CommandResult result = runNqpreview(arguments);
    EXPECT_EQ(result.exitCode, 2) << fault.options[1];
    EXPECT_EQ(result.errors.rfind(std::string(fault.option) + ": ", 0), 0u)
        << fault.options[1] << ": " << result.errors;
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"scene.mi"}) << fault.options[1];
  }
  // The bound itself is a position.
  const CommandResult result = runNqpreview(
      {scene, "-o", image, "-W", "8", "-H", "8", "-s", "1", kQuiet, "--camera", "0,1,1e4"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
}

// Data read whole or mapped is read only from a regular file, refused before
// anything opens it (a FIFO would block the read until a writer comes, a
// device may never end), naming the option; the scene is read as a stream
// and may come from a pipe. Two images named as one file are refused too.
// Every run is bounded in time, so that a read that blocks fails the test.
TEST(Command, OnlyRegularFilesAreReadWholeAndTwoImagesAreTwoFiles) {
  namespace fs = std::filesystem;
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const auto in = [&scratch](const char* name) { return (scratch.path() / name).string(); };
  ASSERT_EQ(mkfifo(in("pipe").c_str(), 0600), 0);
  fs::create_directory(in("folder"));
  fs::create_directory(in("folder.so"));
  fs::create_symlink(in("out.png"), in("link.png"));
  const std::set<std::string> before = namesIn(scratch.path());
  const struct {
    std::vector<std::string> options;
    std::string message;  // the start of what is printed
  } refused[] = {
      {{"--env", in("pipe")}, "--env: " + in("pipe") + " is a FIFO; only a regular file is read"},
      {{"--env", in("folder")}, "--env: " + in("folder") + " is a directory"},
      {{"--env", "/dev/zero"}, "--env: /dev/zero is a device"},
      {{"--object", in("pipe")}, "--object: " + in("pipe") + " is a FIFO"},
      {{"--object", in("folder")}, "--object: " + in("folder") + " is a directory"},
      {{"--library", in("pipe")}, "--library: " + in("pipe") + " is a FIFO"},
      {{"--library", in("folder.so")}, "--library: " + in("folder.so") + " is a directory"},
      {{"--library", "/dev/null"}, "--library: /dev/null is a device"},
      {{"--swatch", in("out.png")},
       "--swatch: " + in("out.png") + " names the same file as --output"},
      {{"--swatch", in("folder/../out.png")}, "--swatch: "},
      {{"--swatch", in("link.png")}, "--swatch: "},
  };
  for (const auto& fault : refused) {
    std::vector<std::string> arguments{scene, "-o", in("out.png"), "-W", "8", "-H", "8", kQuiet};
    arguments.insert(arguments.end(), fault.options.begin(), fault.options.end());
    const CommandResult result = runNqpreview(arguments, "timeout 20 ");
    EXPECT_EQ(result.exitCode, 2) << fault.message << ": " << result.errors;
    EXPECT_EQ(result.errors.rfind(fault.message, 0), 0u) << result.errors;
    EXPECT_EQ(namesIn(scratch.path()), before) << fault.message;
  }
  // The same scene through a FIFO, as nqpreview <(make-scene) gives it; the
  // writer, too, gives up in time when nothing reads.
  const CommandResult piped =
      runNqpreview({in("pipe"), "-o", in("out.png"), "-W", "8", "-H", "8", kQuiet},
                   "timeout 20 sh -c \"cat '" + scene + "' >'" + in("pipe") +
                       "'\" >/dev/null 2>&1 & timeout 20 ");
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_TRUE(fs::exists(in("out.png")));
}

// An image replaces only a regular file: a FIFO, a device behind a link (a
// link to /dev/null stands for one) or a folder in the way of -o or
// --swatch, after its links, is a usage error naming the option, found
// before anything is rendered or written, and left as it was.
TEST(Command, ImagesReplaceOnlyRegularFiles) {
  namespace fs = std::filesystem;
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const auto in = [&scratch](const char* name) { return (scratch.path() / name).string(); };
  ASSERT_EQ(mkfifo(in("pipe.png").c_str(), 0600), 0);
  fs::create_directory(in("folder.exr"));
  fs::create_symlink("/dev/null", in("device.png"));
  fs::create_symlink("pipe.png", in("to-pipe.png"));
  fs::create_symlink("device.png", in("to-device.exr"));
  const std::set<std::string> before = namesIn(scratch.path());
  const struct {
    const char* option;
    const char* name;
    const char* kind;
  } refused[] = {
      {"--output", "pipe.png", "a FIFO"},        {"--output", "folder.exr", "a directory"},
      {"--output", "device.png", "a device"},    {"--output", "to-pipe.png", "a FIFO"},
      {"--output", "to-device.exr", "a device"}, {"--swatch", "pipe.png", "a FIFO"},
      {"--swatch", "device.png", "a device"},    {"--swatch", "folder.exr", "a directory"},
  };
  for (const auto& fault : refused) {
    std::vector<std::string> arguments{scene, "-W", "8", "-H", "8", "-s", "1", kQuiet};
    if (std::string(fault.option) == "--swatch")
      arguments.insert(arguments.end(), {"-o", in("out.png")});
    arguments.insert(arguments.end(), {fault.option, in(fault.name)});
    const CommandResult result = runNqpreview(arguments, "timeout 20 ");
    EXPECT_EQ(result.exitCode, 2) << fault.option << " " << fault.name << ": " << result.errors;
    EXPECT_EQ(result.errors, std::string(fault.option) + ": " + in(fault.name) + " is " +
                                 fault.kind + "; only a regular file is replaced\n");
    EXPECT_EQ(namesIn(scratch.path()), before) << fault.name;
    EXPECT_TRUE(fs::is_fifo(in("pipe.png")));
    EXPECT_EQ(fs::read_symlink(in("device.png")), "/dev/null");
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Whether a name of the folder starts with the prefix.
bool holdsNameStarting(const std::filesystem::path& directory, const std::string& prefix) {
  const std::set<std::string> names = namesIn(directory);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

// SIGINT while an EXR image is being written ends nqpreview by the signal
// and leaves nothing beside the target, which keeps its earlier bytes. The
// signal is sent once the new file beside the target is seen; should the
// whole write end before that (a machine too busy to look in time), a larger
// image is tried, whose write takes longer.
TEST(Command, AnInterruptedWriteLeavesNothingBesideTheTarget) {
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const std::filesystem::path image = scratch.write("big.exr", "the image of an earlier run\n");
  bool interrupted = false;
  for (const char* side : {"2048", "4096", "8192"}) {
    const char* const arguments[] = {
        NQ_NQPREVIEW, scene.c_str(), "-o", image.c_str(), "-W", side,          "-H",
        side,         "-s",          "1",  "-d",          "0",  "--no-ground", "--no-second-sphere",
        kQuiet,       nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, NQ_NQPREVIEW, nullptr, nullptr,
                          const_cast<char* const*>(arguments), environ),
              0);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (holdsNameStarting(scratch.path(), "big.exr.")) {
        kill(child, SIGINT);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"scene.mi", "big.exr"})) << side;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      EXPECT_EQ(fileBytes(image), "the image of an earlier run\n");
      interrupted = true;
      break;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << side << ": status " << status;
  }
  EXPECT_TRUE(interrupted) << "no write was caught midway";
}

// A write that fails, part way through or for want of a folder, changes no
// file: the image there before stays byte for byte, and no temporary file
// remains. Under a file size limit the write fails with EFBIG, which is
// reported, instead of SIGXFSZ ending the run.
TEST(Command, AFailedWriteChangesNoFile) {
  const std::string earlierImage = "the image of an earlier run\n";
  const char* const kSmallFiles = "ulimit -f 2; ";  // 1 KiB
  const struct {
    const char* image;
    const char* swatch;  // none when empty
    const char* shellPrefix;
    const char* failing;  // the file the message names
  } cases[] = {
      {"out.png", "", kSmallFiles, "out.png"},
      {"out.exr", "", kSmallFiles, "out.exr"},
      {"out.png", "absent/swatch.png", "", "absent/swatch.png"},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const std::string scene =
        scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
    const std::string image = scratch.write(c.image, earlierImage).string();
    std::vector<std::string> arguments{scene, "-o", image, "-W", "64",
                                       "-H",  "48", "-s",  "1",  kQuiet};
    if (*c.swatch != '\0') {
      arguments.insert(arguments.end(), {"--swatch", (scratch.path() / c.swatch).string()});
    }
    const CommandResult result = runNqpreview(arguments, c.shellPrefix);
    EXPECT_EQ(result.exitCode, 1) << c.failing;
    EXPECT_EQ(result.errors.rfind((scratch.path() / c.failing).string() + ": ", 0), 0u)
        << result.errors;
    EXPECT_TRUE(fileBytes(image) == earlierImage) << c.failing;
    EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"scene.mi", c.image})) << c.failing;
  }
}

// An image replaced by a new file keeps what the old one had: a symbolic
// link stays a link to the file it names, that file keeps its permissions,
// and a new file gets those its creation gives (0666 less the umask).
TEST(Command, AReplacedImageKeepsItsLinkAndPermissions) {
  namespace fs = std::filesystem;
  const ScratchDirectory scratch;
  const std::string scene =
      scratch.write("scene.mi", sceneText("shader \"a\" \"nq_rampReflection\" ()\n")).string();
  const fs::path target = scratch.write("target.png", "the image of an earlier run\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = scratch.path() / "link.png";
  fs::create_symlink(target, link);
  const fs::path swatch = scratch.path() / "swatch.png";
  const CommandResult result =
      runNqpreview({scene, "-o", link.string(), "--swatch", swatch.string(), "-W", "8", "-H", "8",
                    "-s", "1", kQuiet});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fileBytes(target).rfind("\x89PNG", 0), 0u);
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(fs::status(swatch).permissions(), static_cast<fs::perms>(0666 & ~umask));
  EXPECT_EQ(namesIn(scratch.path()),
            (std::set<std::string>{"scene.mi", "target.png", "link.png", "swatch.png"}));
}

// The count in the summary's "N shader calls", or -1.
long long shaderCallsIn(const std::string& summary) {
  const std::size_t end = summary.find(" shader calls");
  if (end == std::string::npos) return -1;
  const std::size_t start = summary.rfind(' ', end - 1) + 1;
  return std::stoll(summary.substr(start, end - start));
}

// The torus reflects itself, so glossy rays meet it again at deeper levels,
// where the falloff grants fewer samples.
TEST(Command, GlossySamplesFallOffByDefault) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("scene.mi", sceneText(R"(
shader "a" "nq_rampReflection" ("roughness" 0.3, "samples" 4,
                                "ramp" [ { "position" 0.5, "color" 1 1 1 } ])
)"))
                                .string();
  const std::string image = (scratch.path() / "out.png").string();
  const auto shaderCalls = [&](const std::vector<std::string>& falloff) {
    std::vector<std::string> arguments{scene, "-o", image, "--object", "torus", "-W",
                                       "32",  "-H", "24",  "-s",       "2"};
    arguments.insert(arguments.end(), falloff.begin(), falloff.end());
    const CommandResult result = runNqpreview(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return shaderCallsIn(result.errors);
  };
  const long long byDefault = shaderCalls({});
  EXPECT_GT(byDefault, 0);
  EXPECT_EQ(shaderCalls({"--sample-falloff"}), byDefault);
  EXPECT_GT(shaderCalls({"--no-sample-falloff"}), byDefault);
}

// Looking straight up at the sky from one pixel, each render is one ray per
// eye sample, whatever the bound that the warning is about.
TEST(Command, WarnsBeforeARenderWhosePixelsMayCostTooManyRays) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("scene.mi", sceneText(R"(
shader "cells" "nqp_checker" ("low" 0, "high" 0.5)
shader "mirror" "nq_rampReflection" ("ramp" [ { "position" 0.5, "color" 1 1 1 } ])
shader "g64" "nq_rampReflection" ("roughness" 0.3, "samples" 64,
                                  "ramp" [ { "position" 0.5, "color" 1 1 1 } ])
shader "g1000" "nq_rampReflection" ("roughness" 0.3, "samples" 1000,
                                    "ramp" [ { "position" 0.5, "color" 1 1 1 } ])
shader "attached" "nq_rampReflection" ("roughness" = "cells", "samples" 64,
                                       "ramp" [ { "position" 0.5, "color" 1 1 1 } ])
)"))
                                .string();
  const struct {
    const char* material;
    std::vector<std::string> options;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"g64", {}, nullptr},
      {"g64",
       {"--no-sample-falloff"},
       "nqpreview: warning: a pixel may cost up to 2.73e+08 eye and reflection rays, more than "
       "1e+07"},
      {"g64", {"--no-sample-falloff", "--quiet"}, "up to 2.73e+08 "},
      {"g64", {"--no-sample-falloff", "-d", "2"}, nullptr},
      {"g64", {"--no-sample-falloff", "-s", "1"}, "up to 1.7e+07 "},
      {"g1000", {}, "up to 2.52e+11 "},
      {"attached", {"--no-sample-falloff"}, "up to 2.73e+08 "},
      {"mirror", {"-s", "65536", "-d", "64"}, nullptr},
  };
  const std::string image = (scratch.path() / "out.png").string();
  for (const auto& c : cases) {
    std::vector<std::string> arguments{scene, "--shader", c.material, "-o",        image,     "-W",
                                       "1",   "-H",       "1",        "--look-at", "0,10,6.5"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CommandResult result = runNqpreview(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::size_t warning = result.errors.find("warning");
    if (c.warning == nullptr) {
      EXPECT_EQ(warning, std::string::npos) << c.material << ": " << result.errors;
    } else {
      EXPECT_NE(result.errors.find(c.warning), std::string::npos)
          << c.material << ": " << result.errors;
    }
  }
}

TEST(Command, EveryExampleRenders) {
  const ScratchDirectory scratch;
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NQ_EXAMPLES_DIR)) {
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

// What nqpreview --help prints; the exit status must be 0.
std::string helpText() {
  const ScratchDirectory scratch;
  const std::string output = (scratch.path() / "help.txt").string();
  const int status = std::system(("'" NQ_NQPREVIEW "' --help >'" + output + "' 2>&1").c_str());
  EXPECT_EQ(status, 0);
  return fileBytes(output);
}

TEST(Command, HelpStatesTheWorldsConventions) {
  const std::string help = helpText();
  for (const char* convention :
       {"y is up", "scene units", "default camera stands at",
        "more than 10 million (1e+07) eye and reflection rays", "at most 256 MiB", "30 degrees"}) {
    EXPECT_NE(help.find(convention), std::string::npos) << convention;
  }
}

// A number, a point and an option's default as the help writes them.
std::string number(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
std::string point(Vec3 p) {
  return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}
std::string byDefault(Vec3 p) {
  return "(default " + number(p.x) + "," + number(p.y) + "," + number(p.z) + ")";
}

// The help describes the stage, the default camera and the shader as they
// are built, whatever the numbers are: it is formed from the same constants.
TEST(Command, HelpStatesTheStageAsItIsBuilt) {
  std::string help = helpText();
  std::replace(help.begin(), help.end(), '\n', ' ');
  const CameraSettings camera;
  const std::string facts[] = {
      "the sphere has radius " + number(kMainSphere.radius) + " and its centre at " +
          point(kMainSphere.center),
      "(radii " + number(kTorusMajorRadius) + " and " + number(kTorusMinorRadius) + ")",
      "the largest side of its bounding box is " + number(kObjectSize) + " ",
      "The second sphere (radius " + number(kSecondSphere.radius) + ") stands at " +
          point(kSecondSphere.center),
      "The sun shines from the direction " + point(kSunTowards),
      "The default camera stands at " + point(camera.position) + " and looks at " +
          point(camera.lookAt) + " with a vertical field of view of " +
          number(camera.verticalFovDegrees) + " degrees",
      "Camera position " + byDefault(camera.position),
      "Point the camera looks at " + byDefault(camera.lookAt),
      std::string("renders a preview of the ") + kRampReflectionName + " shader",
      std::string("the last instance of ") + kRampReflectionName + " in the scene file",
  };
  for (const std::string& fact : facts) {
    EXPECT_NE(help.find(fact), std::string::npos) << fact;
  }
}

}  // namespace
}  // namespace nqp::testing
