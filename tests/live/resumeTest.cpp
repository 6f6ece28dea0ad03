// A session that outlives its server: a run on the same scene goes on from
// the document, revisions and token the last run kept, so that an open
// page reconnects by itself and an edit it made on the kept revision
// applies; a run that starts from the file instead sets the kept session
// aside and says why; two runs on one scene never share a state file, and
// a state that cannot be written is told, not passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "liveTesting.h"
#include "preview/live/stateFile.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;

json& rampIn(json& document) { return document["scene"]["instances"][0]["arguments"]["ramp"]; }

bool mentions(const std::vector<std::string>& notes, const std::string& part) {
  return std::any_of(notes.begin(), notes.end(), [&part](const std::string& note) {
    return note.find(part) != std::string::npos;
  });
}

std::vector<fs::path> setAsideIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".before-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A scene of the test's own, which it may change, and a state folder.
class Kept : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  fs::path scene = scratch.write("scene.mi", fileBytes(NQ_EXAMPLES_DIR "/default.mi"));
  serve::Keeping keeping{scratch.path() / "state", false};
  live::SessionSetup setup = liveSetup(scene.string());

  // A run that removes key 0 and sets the roughness: its token and
  // document as it ends.
  std::pair<std::string, json> firstRun() {
    RunningServer first(setup, {}, keeping);
    EXPECT_TRUE(first.sessionNotes().empty()) << first.sessionNotes()[0];
    json document = first.getJson("/api/document");
    rampIn(document).erase(0);
    EXPECT_EQ(first.put("/api/document", {{"revision", 0}, {"scene", document["scene"]}}).first,
              200);
    EXPECT_EQ(first.put("/api/document", {{"revision", 1}, {"stage", {{"depth", 2}}}}).first, 200);
    return {first.token(), first.getJson("/api/document")};
  }
};

TEST_F(Kept, ARestartResumesTheDocumentItsIdsTheRevisionsAndTheToken) {
  const auto [token, before] = firstRun();
  ASSERT_EQ(before["revision"], 2);
  RunningServer second(setup, {}, keeping);
  EXPECT_EQ(second.token(), token);
  EXPECT_TRUE(mentions(second.sessionNotes(), "resuming the session of " + scene.string()))
      << second.sessionNotes().size();
  const json after = second.getJson("/api/document");
  EXPECT_EQ(after["scene"], before["scene"]);  // the keys' ids too
  EXPECT_EQ(after["stage"], before["stage"]);
  EXPECT_EQ(after["text"], before["text"]);
  EXPECT_EQ(after["revision"], 3);
  // An edit a page made on the revision it held before the restart applies.
  EXPECT_EQ(second.put("/api/document", {{"revision", 2}, {"stage", {{"depth", 3}}}}).first, 200);
  EXPECT_EQ(second.put("/api/document", {{"revision", 2}, {"stage", {{"depth", 1}}}}).first, 409);
}

TEST_F(Kept, ARunThatStartsFromTheFileSetsTheKeptSessionAsideAndSaysWhy) {
  const fs::path file = live::stateFileOf(keeping.folder, scene);
  // (what happens before the second run, its --fresh, what it says)
  const struct {
    const char* name;
    std::function<void()> before;
    bool fresh;
    const char* said;
  } cases[] = {
      {"--fresh", [] {}, true, "(--fresh); this run starts from the file"},
      {"the scene file changed", [this] { std::ofstream(scene, std::ios::app) << "# changed\n"; },
       false, "(the scene file changed since)"},
      {"a stage this run does not offer",
       [&file] {
         live::Json state = *live::readStateFile(file);
         state["document"]["stage"]["object"] = "mesh";
         live::writeStateFile(file, state);
       },
       false, "(it does not apply to this run: stage.object must be one of sphere, torus)"},
      {"a state that does not read", [&file] { std::ofstream(file) << "{\"revision\": "; }, false,
       "(it does not read: "},
      {"another nqpreview's file",
       [&file] {
         live::Json state = *live::readStateFile(file);
         state["nqpreviewSession"] = 2;
         live::writeStateFile(file, state);
       },
       false, "(it is not a session nqpreview kept)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    const std::string token = firstRun().first;
    c.before();
    const std::string kept = fileBytes(file.string());
    serve::Keeping again = keeping;
    again.fresh = c.fresh;
    const std::size_t asideBefore = setAsideIn(keeping.folder).size();
    RunningServer second(setup, {}, again);
    EXPECT_NE(second.token(), token);
    EXPECT_TRUE(mentions(second.sessionNotes(), c.said))
        << (second.sessionNotes().empty() ? "(none)" : second.sessionNotes().back());
    const json after = second.getJson("/api/document");
    EXPECT_EQ(after["revision"], 0);
    EXPECT_EQ(after["scene"]["instances"][0]["arguments"]["ramp"].size(), 3u) << "the file's keys";
    // The kept session is beside the new one, as it was.
    const std::vector<fs::path> aside = setAsideIn(keeping.folder);
    ASSERT_EQ(aside.size(), asideBefore + 1);
    EXPECT_TRUE(mentions(second.sessionNotes(), "set aside as " + keeping.folder.string()));
    EXPECT_EQ(std::count_if(aside.begin(), aside.end(),
                            [&kept](const fs::path& path) { return fileBytes(path) == kept; }),
              1);
  }
}

// Two runs on one scene at once: the second keeps nothing, and the first's
// state stays its own.
TEST_F(Kept, ASecondRunOnTheSameSceneKeepsNoSessionBesideTheFirst) {
  RunningServer first(setup, {}, keeping);
  ASSERT_EQ(first.put("/api/document", {{"stage", {{"depth", 2}}}}).first, 200);
  {
    RunningServer second(setup, {}, keeping);
    EXPECT_NE(second.token(), first.token());
    EXPECT_TRUE(mentions(second.sessionNotes(), "another nqpreview serves " + scene.string()));
    ASSERT_EQ(second.put("/api/document", {{"stage", {{"depth", 5}}}}).first, 200);
  }
  ASSERT_EQ(first.put("/api/document", {{"stage", {{"depth", 3}}}}).first, 200);
  const fs::path file = live::stateFileOf(keeping.folder, scene);
  const auto written = [&file] {
    const std::optional<live::Json> state = live::readStateFile(file);
    return state && state->value("revision", 0) == 2 ? state : std::nullopt;
  };
  for (int tries = 0; tries < 300 && !written(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(written());
  EXPECT_EQ((*written())["token"], first.token());
  EXPECT_EQ((*written())["document"]["stage"]["depth"], 3);
}

// A state the disk does not take is in the status, and goes from it once
// a write works again.
TEST_F(Kept, AStateThatCannotBeWrittenIsToldInTheStatus) {
  RunningServer server(setup, {}, keeping);
  const auto stateError = [&server](bool expected) {
    for (int tries = 0; tries < 300; ++tries) {
      json error = server.getJson("/api/status")["stateError"];
      if (error.is_string() == expected) return error;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json("(unchanged)");
  };
  EXPECT_TRUE(stateError(false).is_null());
  const fs::path file = live::stateFileOf(keeping.folder, scene);
  for (int tries = 0; tries < 300 && !fs::exists(file); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(file)) << "the first revision written";
  fs::remove_all(keeping.folder);
  std::ofstream(keeping.folder) << "not a folder";
  ASSERT_EQ(server.put("/api/document", {{"stage", {{"depth", 2}}}}).first, 200);
  const json error = stateError(true);
  ASSERT_TRUE(error.is_string());
  EXPECT_NE(error.get<std::string>().find(keeping.folder.string() + " is not a folder"),
            std::string::npos)
      << error;
  fs::remove(keeping.folder);
  ASSERT_EQ(server.put("/api/document", {{"stage", {{"depth", 3}}}}).first, 200);
  EXPECT_TRUE(stateError(false).is_null());
  EXPECT_EQ((*live::readStateFile(file))["revision"], 2);
}

}  // namespace
}  // namespace nqp::testing
