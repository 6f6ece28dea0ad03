// Includes of files on disk: beside the including file first, then in the
// search directories.
#include <gtest/gtest.h>

#include "decl/reader.h"

namespace {

const std::string kData = NQ_TEST_DATA_DIR;

TEST(Include, IsFoundBesideTheIncludingFileThenInTheSearchDirectories) {
  const auto scene =
      decl::parseFile(kData + "/relative/scene.mi", decl::FileIncludeResolver({NQ_SHADER_DIR}));
  ASSERT_TRUE(scene) << scene.error().what();
  // lib/helpers.mi names lib/checker.mi, not the checker.mi beside scene.mi.
  const decl::Declaration* checker = scene.value().findDeclaration("checker");
  // The two files named checker.mi declare the same shader name, so finding it proves little. The
  // scalar return type and version 2 below tell which of them was read.
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->returnKind, decl::Kind::Scalar);
  EXPECT_EQ(checker->version, 2);
  // nq_rampReflection.mi comes from the search directory.
  EXPECT_NE(scene.value().findDeclaration("nq_rampReflection"), nullptr);
  EXPECT_EQ(scene.value().instances.size(), 2u);
  // A value here would be an error, so an empty result means that the attachments of the scene
  // hold.
  EXPECT_FALSE(decl::checkAttachments(scene.value()));
}

TEST(Include, IsMissingWithoutTheSearchDirectory) {
  // The same scene as above, now without the directory that holds the shader's declaration. The
  // error points at the include statement in the including file.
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
  // The error lies at the include that closes the circle, in b.mi, and not in the file that was
  // opened first.
  EXPECT_NE(scene.error().position().file.find("b.mi"), std::string::npos);
  EXPECT_EQ(scene.error().position().line, 2);
  EXPECT_NE(scene.error().message().find("include cycle"), std::string::npos);
}

TEST(Include, UnreadableTopFileIsAnError) {
  // The path names a directory. No text could be read, so the position is the start, 1:1.
  const auto scene = decl::parseFile(kData + "/relative", decl::FileIncludeResolver());
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().toString(), kData + "/relative:1:1: cannot read the file");
}

}  // namespace
