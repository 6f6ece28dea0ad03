// Images replace only regular files, and leave nothing beside them: what
// stands in a target's place when the write begins or when it ends and is not
// a regular file (a FIFO, a device behind a link, a folder) is refused and
// left as it was, and a signal that ends the process mid-write removes the
// new file. No real device is written to: a link to /dev/null stands for one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "preview/io/fileReplacement.h"
#include "preview/io/image.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What each name of the folder is: its kind, and where a link points.
std::string entries(const fs::path& directory) {
  std::string listed;
  for (const std::string& name : namesIn(directory)) {
    const fs::path path = directory / name;
    const fs::file_status status = fs::symlink_status(path);
    listed += name +
              (fs::is_symlink(status)     ? " -> " + fs::read_symlink(path).string()
               : fs::is_fifo(status)      ? " fifo"
               : fs::is_directory(status) ? " folder"
                                          : " file") +
              "\n";
  }
  return listed;
}

// A scratch folder with one of each thing an image must not replace.
struct Places {
  ScratchDirectory scratch;
  Places() {
    const fs::path at = scratch.path();
    EXPECT_EQ(::mkfifo((at / "pipe.png").c_str(), 0600), 0);
    fs::create_directory(at / "folder.png");
    fs::create_symlink("/dev/null", at / "device.png");
    fs::create_symlink("pipe.png", at / "to-pipe.exr");
    fs::create_symlink("device.png", at / "to-device.png");
  }
  std::string path(const char* name) const { return (scratch.path() / name).string(); }
};

TEST(ImageFiles, OnlyARegularFileIsReplaced) {
  const Places places;
  const std::string before = entries(places.scratch.path());
  const Image image(2, 2);
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"pipe.png", "a FIFO"},    {"folder.png", "a directory"}, {"device.png", "a device"},
      {"to-pipe.exr", "a FIFO"}, {"to-device.png", "a device"},
  };
  for (const auto& c : cases) {
    try {
      writeImages({{&image, places.path(c.name)}});
      ADD_FAILURE() << c.name << " was replaced";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                places.path(c.name) + ": it is " + c.kind + "; only a regular file is replaced");
    }
    EXPECT_EQ(entries(places.scratch.path()), before) << c.name;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A target that turns into something else while the image is written is
// found when the new file would take its place.
TEST(ImageFiles, ATargetThatIsNoLongerRegularWhenTheWriteEndsIsLeftAsItIs) {
  const struct {
    const char* what;
    bool regularFirst;  // a regular file stands there when the write begins
  } cases[] = {{"nothing, then a FIFO", false}, {"a regular file, then a FIFO", true}};
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const fs::path target = scratch.path() / "out.png";
    if (c.regularFirst) scratch.write("out.png", "earlier");
    {
      FileReplacement replacement(target.string());
      std::fputs("new", replacement.file());
      replacement.complete();
      fs::remove(target);
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      EXPECT_THROW(replacement.replaceTarget(), std::runtime_error) << c.what;
    }
    EXPECT_EQ(entries(scratch.path()), "out.png fifo\n") << c.what;
  }
}

// The process ends by the signal as it would have, and only the new file
// goes: the target keeps its earlier bytes. (The child is forked, so that
// it writes in the folder this test then looks at.)
TEST(ImageFiles, ASignalMidWriteRemovesTheNewFile) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const ScratchDirectory scratch;
    const fs::path target = scratch.write("big.exr", "earlier");
    EXPECT_EXIT(
        {
          removeUnplacedFilesOnSignals();
          FileReplacement replacement(target.string());
          std::fputs("part of an image", replacement.file());
          std::fflush(replacement.file());
          if (namesIn(scratch.path()).size() != 2) std::_Exit(3);  // the new file is there
          std::raise(signal);
          std::_Exit(4);
        },
        ::testing::KilledBySignal(signal), "")
        << strsignal(signal);
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"big.exr"}) << strsignal(signal);
    EXPECT_EQ(fileBytes(target), "earlier");
  }
}

}  // namespace
}  // namespace nqp::testing
