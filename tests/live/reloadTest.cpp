// A rebuilt library on disk is loaded afresh and rendered with; one that
// does not load, crashes the loader, or does not match its declaration,
// leaves the build in use as it was, with the loader's message in the
// status; nothing is left in the temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "liveTesting.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;

// The status once the server has looked at the new file: a new revision, or
// another reload error than before.
json statusAfterReload(RunningServer& server, const json& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    json status = server.getJson("/api/status");
    if (status["revision"] != before["revision"] ||
        status["reloadError"] != before["reloadError"]) {
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(HotReload, ARebuiltLibraryIsUsedAndABrokenOneLeavesTheOldInUse) {
  const ScratchDirectory scratch;
  const live::SessionSetup options = setupWithLibraryIn(scratch.path());
  const fs::path library = options.shading.library;
  const std::string original = fileBytes(NQ_SHADER_PATH);
  const TemporaryFolder temporary(scratch.path() / "tmp");
  RunningServer server(options);
  EXPECT_TRUE(temporary.empty());
  const std::string originalPicture = server.finalPass();
  const json started = server.getJson("/api/status");
  EXPECT_EQ(started["library"]["path"], library.string());
  EXPECT_EQ(started["library"]["version"], 1);

  const struct {
    const char* what;
    std::string bytes;
    const char* error;  // in the reload error; nullptr: the build is used
    bool rendersAsTheOriginal;
  } builds[] = {
      {"a build that paints one flat color", fileBytes(NQ_TEST_OTHER_BUILD), nullptr, false},
      {"a version that differs from the declaration", fileBytes(NQ_TEST_WRONG_VERSION),
       "nq_rampReflection_version returns 2", false},
      {"a file cut short", original.substr(0, 100), "cannot load", false},
      {"not a library at all", "#!/bin/sh\n", "not an ELF file", false},
      {"a dynamic section that crashes the loader", withCorruptDynamicSection(original),
       "the library crashed the loader (SIGSEGV) and was not loaded", false},
      // Back to the first build's bytes: loaded again, not the cached first load.
      {"the original build again", original, nullptr, true},
  };
  std::uint64_t revision = 0;
  std::string picture = originalPicture;
  for (const auto& build : builds) {
    const json before = server.getJson("/api/status");
    const std::string modifiedBefore = before["library"]["modified"];
    replaceLibrary(library, build.bytes);
    const json status = statusAfterReload(server, before);
    EXPECT_TRUE(temporary.empty()) << build.what;
    if (build.error == nullptr) {
      EXPECT_EQ(status["revision"], revision + 1) << build.what;
      EXPECT_TRUE(status["reloadError"].is_null()) << build.what << ": " << status.dump();
      EXPECT_NE(status["library"]["modified"], modifiedBefore) << build.what;
      revision = status["revision"];
      picture = server.finalPass();
      EXPECT_EQ(picture == originalPicture, build.rendersAsTheOriginal) << build.what;
    } else {
      EXPECT_EQ(status["revision"], revision) << build.what;
      ASSERT_TRUE(status["reloadError"].is_string()) << build.what << ": " << status.dump();
      EXPECT_NE(status["reloadError"].get<std::string>().find(build.error), std::string::npos)
          << build.what << ": " << status["reloadError"];
      EXPECT_EQ(status["library"]["modified"], modifiedBefore) << build.what;
      // The build in use still renders, as it did.
      EXPECT_TRUE(server.put("/api/document", json::object()).first == 200) << build.what;
      revision = server.getJson("/api/status")["revision"];
      EXPECT_TRUE(server.finalPass() == picture) << build.what;
    }
  }
}

// cp writes a new build into the library's own file, which the loader has
// mapped: the build in use was loaded from a copy of its own, so it renders
// on as it did, and the file's new content is refused.
TEST(HotReload, ALibraryOverwrittenInPlaceLeavesTheBuildInUseRendering) {
  const ScratchDirectory scratch;
  const live::SessionSetup options = setupWithLibraryIn(scratch.path());
  RunningServer server(options);
  const std::string picture = server.finalPass();

  std::ofstream(options.shading.library, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n";
  ASSERT_EQ(server.put("/api/document", json::object()).first, 200);
  EXPECT_TRUE(server.finalPass() == picture);
  const json rendered = server.getJson("/api/status");
  const json status =
      rendered["reloadError"].is_null() ? statusAfterReload(server, rendered) : rendered;
  ASSERT_TRUE(status["reloadError"].is_string()) << status.dump();
  EXPECT_NE(status["reloadError"].get<std::string>().find("not an ELF file"), std::string::npos)
      << status["reloadError"];
  EXPECT_TRUE(server.finalPass() == picture);
}

// The first build is tried as every later one: one that crashes the loader
// stops the server from starting, and nothing of it is left behind.
TEST(HotReload, AFirstBuildThatCrashesTheLoaderIsRefused) {
  const ScratchDirectory scratch;
  const live::SessionSetup options = setupWithLibraryIn(scratch.path());
  replaceLibrary(options.shading.library, withCorruptDynamicSection(fileBytes(NQ_SHADER_PATH)));
  const TemporaryFolder temporary(scratch.path() / "tmp");
  try {
    const serve::LiveServer server(options);
    ADD_FAILURE() << "the server started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), options.shading.library.string() +
                                         ": the library crashed the loader (SIGSEGV) and was "
                                         "not loaded");
  }
  EXPECT_TRUE(temporary.empty());
}

}  // namespace
}  // namespace nqp::testing
