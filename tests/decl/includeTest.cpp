// Includes of files on disk: beside the including file first, then in the
// search directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "decl/reader.h"

namespace {

// The scenes lie in folders below this directory, which the build passes in as a macro. Error
// positions repeat the path as it was given to parseFile, so an expected file name can be put
// together from the same string.
const std::string kData = NQ_TEST_DATA_DIR;

TEST(Include, IsFoundBesideTheIncludingFileThenInTheSearchDirectories) {
  const auto scene =
      decl::parseFile(kData + "/relative/scene.mi", decl::FileIncludeResolver({NQ_SHADER_DIR}));
  ASSERT_TRUE(scene) << scene.error().what();
  // lib/helpers.mi names lib/checker.mi, not the checker.mi beside scene.mi.
  const decl::Declaration* checker = scene.value().findDeclaration("checker");
  ASSERT_NE(checker, nullptr);
  // Return kind and version are what tell the two files named checker.mi apart.
  EXPECT_EQ(checker->returnKind, decl::Kind::Scalar);
  EXPECT_EQ(checker->version, 2);
  // nq_rampReflection.mi comes from the search directory.
  EXPECT_NE(scene.value().findDeclaration("nq_rampReflection"), nullptr);
  EXPECT_EQ(scene.value().instances.size(), 2u);
  // The attachments are checked against declarations that came from several files.
  EXPECT_FALSE(decl::checkAttachments(scene.value()));
}

// The same scene as above, but with nowhere to look beyond the including file's own folder. The
// error belongs to the include statement in scene.mi.
TEST(Include, IsMissingWithoutTheSearchDirectory) {
  const auto scene = decl::parseFile(kData + "/relative/scene.mi", decl::FileIncludeResolver());
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().position().file, kData + "/relative/scene.mi");
  EXPECT_EQ(scene.error().position().line, 4);
  EXPECT_EQ(scene.error().position().column, 1);
  EXPECT_NE(scene.error().message().find("cannot find include file \"nq_rampReflection.mi\""),
            std::string::npos);
}

TEST(Include, CycleIsFoundWhateverTheSpelling) {
  const auto scene = decl::parseFile(kData + "/cycle/a.mi", decl::FileIncludeResolver());
  ASSERT_FALSE(scene);
  // The error lies in b.mi, at the include that leads back to a.mi, not in the file the parse
  // began with. Only a part of the path is compared.
  EXPECT_NE(scene.error().position().file.find("b.mi"), std::string::npos);
  EXPECT_EQ(scene.error().position().line, 2);
  EXPECT_NE(scene.error().message().find("include cycle"), std::string::npos);
}

// A file that is there but is not a regular one is named with what it is, at
// the include or as the top file; a device or FIFO is never opened (a read
// of either would not end).
TEST(Include, AFileThatIsNotRegularIsNamedWithWhatItIs) {
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("nq_include_" + std::to_string(::getpid()));
  // This makes the scratch folder as well as the folder inside it.
  std::filesystem::create_directories(scratch / "folder.mi");
  ASSERT_EQ(::mkfifo((scratch / "fifo.mi").c_str(), 0600), 0);
  // The link's own path appears in the message, but the kind is that of its target, so the check
  // has to follow links.
  std::filesystem::create_symlink("/dev/zero", scratch / "device.mi");
  // The include is the first thing in scene.mi, so its errors lie at 1:1.
  const std::string at = (scratch / "scene.mi").string() + ":1:1: ";
  const struct {
    std::string include;
    std::string message;
  } cases[] = {
      {"/dev/zero",
       "cannot read include file \"/dev/zero\": /dev/zero: it is a device, not a regular file"},
      {"device.mi", "cannot read include file \"device.mi\": " + (scratch / "device.mi").string() +
                        ": it is a device, not a regular file"},
      {"fifo.mi", "cannot read include file \"fifo.mi\": " + (scratch / "fifo.mi").string() +
                      ": it is a FIFO, not a regular file"},
      {"folder.mi", "cannot read include file \"folder.mi\": " + (scratch / "folder.mi").string() +
                        ": it is a directory, not a regular file"},
      {"absent.mi", "cannot find include file \"absent.mi\""},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // out and the file closed before parseFile reads it. Opening it again for the next case
    // discards the previous text.
    std::ofstream(scratch / "scene.mi") << "$include \"" << c.include << "\"\n";
    const auto scene = decl::parseFile(scratch / "scene.mi", decl::FileIncludeResolver());
    ASSERT_FALSE(scene) << c.include;
    EXPECT_EQ(scene.error().toString(), at + c.message);
  }
  // With no include statement to point at, the position is 1:1 of the file that was asked for,
  // even if that file does not exist.
  const struct {
    std::string file;
    std::string message;
  } tops[] = {
      {"/dev/zero", "/dev/zero:1:1: cannot read the file: it is a device, not a regular file"},
      {(scratch / "folder.mi").string(),
       (scratch / "folder.mi").string() +
           ":1:1: cannot read the file: it is a directory, not a regular file"},
      {(scratch / "absent.mi").string(),
       (scratch / "absent.mi").string() + ":1:1: cannot read the file: No such file or directory"},
  };
  for (const auto& c : tops) {
    const auto scene = decl::parseFile(c.file, decl::FileIncludeResolver());
    ASSERT_FALSE(scene) << c.file;
    EXPECT_EQ(scene.error().toString(), c.message);
  }
  // The link device.mi is removed itself; its target is left alone.
  std::filesystem::remove_all(scratch);
}

}  // namespace
