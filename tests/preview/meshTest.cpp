// OBJ meshes as nqpreview reads them: what is not a small regular file is
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "preview/mesh.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

TEST(ObjMesh, RefusesWhatIsNotASmallRegularFileAtOnce) {
  const ScratchDirectory scratch;
  const std::filesystem::path fifo = scratch.path() / "fifo.obj";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path directory = scratch.path() / "directory.obj";
  std::filesystem::create_directory(directory);
  // Sparse: its size is past the limit without a byte written.
  const std::filesystem::path huge = scratch.write("huge.obj", "");
  std::filesystem::resize_file(huge, kMaxObjFileBytes + 1);
  const struct {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {directory, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {huge, "more than the limit of 256 MiB"},
  };
  for (const auto& c : cases) {
    try {
      loadObjMesh(c.path.string());
      ADD_FAILURE() << c.path << " was read";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace nqp::testing
