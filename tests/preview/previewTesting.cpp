/*
 * Carries a test from scene text to an image or to the output of the command. Scene text is
 * written into a scratch directory and bound to shaders, and a TinyRender borrows one of their
 * instances as its material, so the bound shaders must outlive its run. Results are compared by
 * their bits rather than by tolerance. The command runs through the shell with its output sent to
 * files, which are read back before their directory is removed.
 */
#include "previewTesting.h"

#include <elf.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "preview/stage/stageSetup.h"
#include "tests/support/builtShading.h"

namespace nqp::testing {

ScratchDirectory::ScratchDirectory() {
  std::random_device seed;
  // Two random numbers in the name keep test processes that run at once out of each other's
  // directories.
  path_ = std::filesystem::temp_directory_path() /
          ("nqpreview-test-" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The overload with an error code does not throw when a removal fails, which in a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDirectory::write(const std::string& name,
                                              const std::string& text) const {
  std::filesystem::path file = path_ / name;
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the path is returned. A file of the same name is replaced.
  std::ofstream(file) << text;
  return file;
}

std::string sceneText(const std::string& body) {
  return "$include \"nq_rampReflection.mi\"\n" + body;
}

std::unique_ptr<BoundShaders> bindScene(const ScratchDirectory& scratch, const std::string& body,
                                        const std::string& material) {
  ShadingSetup setup = builtShading(scratch.write("scene.mi", sceneText(body)));
  setup.material = material;
  return std::make_unique<BoundShaders>(setup);
}

RenderResult TinyRender::run(const ProgressCallback& progress) const {
  // The context holds plain pointers to this stage and camera, so both must live until render()
  // returns.
  const Stage stage(objects);
  const Camera cam(camera, settings.width, settings.height);
  RenderContext context;
  context.stage = &stage;
  context.material = material;
  context.camera = &cam;
  context.environment = environment.get();
  context.maxDepth = depth;
  context.sampleFalloff = sampleFalloff;
  return render(context, settings, progress);
}

std::vector<StageObject> stageWith(bool ground, bool secondSphere) {
  StageSettings settings;
  settings.ground = ground;
  settings.secondSphere = secondSphere;
  return buildStage(settings);
}

std::vector<StageObject> facingWalls(float right) {
  const auto wall = [right](float z, float facing) {
    Mesh mesh;
    mesh.positions = {{-1e3f, -1e3f, z}, {right, -1e3f, z}, {right, 1e3f, z}, {-1e3f, 1e3f, z}};
    // Both walls list their corners in the same order, wound towards +z. What turns the wall at z
    // = 2 the other way is its normals.
    mesh.normals.assign(4, Vec3{0.0f, 0.0f, facing});
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return std::make_shared<const Mesh>(mesh);
  };
  return {{wall(-2.0f, 1.0f), true}, {wall(2.0f, -1.0f), true}};
}

bool bitIdentical(const Image& a, const Image& b) {
  // The sizes are compared first because memcmp reads the length of a from both images. By bits a
  // NaN equals itself, while 0 and -0 differ.
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Rgba)) == 0;
}

bool samePixel(const Rgba& a, const Rgba& b) {
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared.
  return std::memcmp(&a, &b, sizeof(Rgba)) == 0;
}

std::string withCorruptDynamicSection(std::string library) {
  constexpr Elf64_Addr kFarAway = 0x7f0000000000;
  Elf64_Ehdr header;
  // The headers are copied out, as the bytes of a string need not be aligned for these structs.
  std::memcpy(&header, library.data(), sizeof(header));
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, library.data() + header.e_phoff + i * sizeof(segment), sizeof(segment));
    if (segment.p_type != PT_DYNAMIC) continue;
    // Walks the segment by its offset in the file, whole entries only, as the bytes are not loaded
    // at their addresses.
    for (std::size_t at = segment.p_offset;
         at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, library.data() + at, sizeof(entry));
      switch (entry.d_tag) {
        case DT_GNU_HASH:
        case DT_HASH:
        case DT_SYMTAB:
        case DT_STRTAB:
        case DT_RELA:
        case DT_JMPREL:
          entry.d_un.d_ptr = kFarAway;
          // The entry is a copy, so the new address has to be written back.
          std::memcpy(library.data() + at, &entry, sizeof(entry));
          break;
        default:
          break;
      }
    }
  }
  return library;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

CommandResult runNqpreview(const std::vector<std::string>& arguments,
                           const std::string& shellPrefix) {
  const ScratchDirectory scratch;
  const std::filesystem::path errors = scratch.path() / "stderr.txt";
  const std::filesystem::path output = scratch.path() / "stdout.txt";
  std::string command = shellPrefix + "'" NQ_NQPREVIEW "'";
  // Single quotes keep spaces and dollar signs from the shell, so an argument must not contain a
  // single quote itself.
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " 2>'" + errors.string() + "' >'" + output.string() + "'";
  const int status = std::system(command.c_str());
  CommandResult result;
  // system() returns a wait status, not the exit code. When the shell was ended by a signal there
  // is no code, and the result is -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = fileBytes(errors);
  result.output = fileBytes(output);
  return result;
}

}  // namespace nqp::testing
