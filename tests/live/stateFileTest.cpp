// The file a session is kept in: where it is, that it is private and
// replaced whole, what it refuses to read back, that an old one is set
// aside rather than dropped, and that one server at a time holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "liveTesting.h"
#include "preview/live/stateFile.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;

// Only the nine permission bits are kept, as st_mode also carries the file's type, so the result
// compares directly with an octal mode such as 0600. A failed stat fails the test without ending
// it.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777u;
}

// Dot files are listed too, so a hidden temporary left beside a state file would show up in the
// result.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no set order, so they are sorted to compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Both values are passed in as arguments, with null for an unset variable, so no case has to
// change the process's environment. Where neither value is an absolute path, as with null and
// "home", the folder is empty.
TEST(StateFile, TheFolderIsNqpreviewsOwnUnderTheStateHome) {
  const struct {
    const char* xdgStateHome;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/x/state", "/home/a", "/x/state/nqpreview"},
      {nullptr, "/home/a", "/home/a/.local/state/nqpreview"},
      {"", "/home/a", "/home/a/.local/state/nqpreview"},
      {"relative/state", "/home/a", "/home/a/.local/state/nqpreview"},  // XDG: ignored
      {nullptr, nullptr, ""},
      {nullptr, "home", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live::stateFolder(c.xdgStateHome, c.home), fs::path(c.folder))
        << (c.xdgStateHome != nullptr ? c.xdgStateHome : "(unset)") << ", "
        << (c.home != nullptr ? c.home : "(unset)");
  }
}

TEST(StateFile, EveryNameOfOneSceneFileNamesOneStateFile) {
  const ScratchDirectory scratch;
  const fs::path scene = scratch.write("scene.mi", "");
  const fs::path other = scratch.write("other.mi", "");
  fs::create_symlink(scene, scratch.path() / "link.mi");
  const fs::path folder = scratch.path() / "state";
  const fs::path file = live::stateFileOf(folder, scene);
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_EQ(live::stateFileOf(folder, scratch.path() / "link.mi"), file);
  // Joining with "." leaves the dot in the path, so this is another spelling of the same file, as
  // the link is.
  EXPECT_EQ(live::stateFileOf(folder, scratch.path() / "." / "scene.mi"), file);
  EXPECT_NE(live::stateFileOf(folder, other), file);
  // The expected path is canonical too, since the scratch folder may itself be reached through a
  // link.
  EXPECT_EQ(live::scenePathOf(scratch.path() / "link.mi"), fs::canonical(scene).string());
}

TEST(StateFile, AWriteReplacesTheFileWholeAndPrivately) {
  const ScratchDirectory scratch;
  const fs::path folder = scratch.path() / "state" / "nqpreview";  // neither there yet
  const fs::path file = folder / "session.json";
  // The first round has to create both folders and the file; the second finds them there and has
  // to replace the contents.
  for (const int revision : {1, 2}) {
    live::writeStateFile(file, {{"revision", revision}, {"token", "t"}});
    EXPECT_EQ(live::readStateFile(file), live::Json({{"revision", revision}, {"token", "t"}}));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"session.json"}) << "no temporary left";
  }
  // A folder that others may read is made private before the token goes in.
  fs::permissions(folder, fs::perms::all);
  live::writeStateFile(file, {{"revision", 3}});
  EXPECT_EQ(modeOf(folder), 0700u);

  // A write that cannot be made leaves the file as it was.
  const fs::path blocked = scratch.write("blocked", "a file, not a folder") / "session.json";
  // The parent of this path is a regular file, so no folder can be made there and the write has to
  // throw.
  EXPECT_THROW(live::writeStateFile(blocked, {{"revision", 4}}), std::runtime_error);
  EXPECT_EQ(live::readStateFile(file), live::Json({{"revision", 3}}));
}

TEST(StateFile, WhatIsNotASessionsFileIsRefusedWithItsReason) {
  const ScratchDirectory scratch;
  // A file that is not there is no error: the result is empty, where each case below throws.
  EXPECT_EQ(live::readStateFile(scratch.path() / "none.json"), std::nullopt);
  const fs::path real = scratch.write("real.json", "{}");
  // The link leads to readable JSON, so it is refused for being a link and not for its contents.
  fs::create_symlink(real, scratch.path() / "link.json");
  fs::create_directory(scratch.path() / "folder.json");
  // Opening a FIFO to read normally blocks until a writer comes, so a reader that did so would
  // hang here instead of failing.
  ASSERT_EQ(mkfifo((scratch.path() / "fifo.json").c_str(), 0600), 0);
  { std::ofstream big(scratch.path() / "big.json"); }
  // Growing the file by resizing gives it a size one byte past the limit without writing that much
  // data.
  fs::resize_file(scratch.path() / "big.json", live::kLargestStateFile + 1);
  scratch.write("text.json", "revision 3");
  // A hundred nested arrays are well-formed JSON, so only the depth can be the reason for refusal.
  scratch.write("deep.json", std::string(100, '[') + std::string(100, ']'));
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {
      {"link.json", "cannot open"},          {"folder.json", "not a regular file"},
      {"fifo.json", "not a regular file"},   {"big.json", "larger than 64 MiB"},
      {"text.json", "not a session's JSON"}, {"deep.json", "nested too deep"},
  };
  for (const auto& c : refused) {
    try {
      live::readStateFile(scratch.path() / c.name);
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(StateFile, AnOldStateIsSetAsideBesideNeverReplaced) {
  const ScratchDirectory scratch;
  const fs::path file = scratch.path() / "session-x.json";
  std::vector<fs::path> asides;
  for (const int revision : {1, 2}) {
    live::writeStateFile(file, {{"revision", revision}});
    // Setting aside moves the file and returns its new path, so the next round writes the same
    // name afresh.
    asides.push_back(live::setAside(file));
    EXPECT_FALSE(fs::exists(file));
  }
  // Two in one second are told apart by a number.
  ASSERT_NE(asides[0], asides[1]);
  for (const std::size_t revision : {1u, 2u}) {
    // Revision 1 was pushed first, so it is at index 0; reading each back shows that the second
    // move did not overwrite the first.
    const fs::path& aside = asides[revision - 1];
    EXPECT_EQ(aside.parent_path(), scratch.path());
    EXPECT_EQ(aside.filename().string().rfind("session-x.before-", 0), 0u) << aside;
    EXPECT_EQ(live::readStateFile(aside), live::Json({{"revision", revision}}));
  }
  EXPECT_THROW(live::setAside(file), std::runtime_error);  // nothing there
}

TEST(StateFile, OneLockAtATimeAndLeftoversOfAnEndedRunGo) {
  const ScratchDirectory scratch;
  const fs::path file = scratch.path() / "state" / "session-x.json";
  // This write also creates the state folder, which the streams below need in order to open their
  // files.
  live::writeStateFile(file, {{"revision", 1}});
  // What a run killed mid-write leaves: a temporary beside the file.
  const fs::path leftover = file.parent_path() / ".session-x.json.Ab3dE9";
  std::ofstream(leftover) << "{";
  const fs::path unrelated = file.parent_path() / ".session-y.json.Ab3dE9";
  std::ofstream(unrelated) << "{";
  {
    // Taking the lock is also what clears this file's leftovers. The lock lasts as long as the
    // object, so the enclosing block sets when it is let go.
    std::optional<live::StateLock> held = live::StateLock::take(file);
    ASSERT_TRUE(held);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unrelated)) << "another scene's write is left alone";
    // The second attempt comes from the same process and must still fail; a classic fcntl record
    // lock would be granted again to its own process.
    EXPECT_FALSE(live::StateLock::take(file)) << "a second lock while the first is held";
    // Locks are per state file, so another session's can be taken meanwhile. This comes after the
    // check on the unrelated temporary, which belongs to the file locked here.
    EXPECT_TRUE(live::StateLock::take(file.parent_path() / "session-y.json"));
  }
  EXPECT_TRUE(live::StateLock::take(file)) << "the lock is let go";
  EXPECT_EQ(live::readStateFile(file), live::Json({{"revision", 1}}));
}

}  // namespace
}  // namespace nqp::testing
