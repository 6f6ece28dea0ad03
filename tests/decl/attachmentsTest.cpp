// Attachments checked against the instances and declarations of a scene.
#include <gtest/gtest.h>

#include "decl/reader.h"

namespace {

const char* const kHelpers = R"(
declare shader scalar "noise" (scalar "scale" default 1) end declare
declare shader color "checker" (color "even", color "odd") end declare
declare shader color "mix" (struct "inputs" { color "a", color "b" }, array color "more") end declare
)";

struct AttachmentCase {
  const char* what;
  const char* instances;
  int line;
  int column;
  const char* message;  // empty: no error
};

const AttachmentCase kCases[] = {
    {"attached to a later instance",
     "shader \"c\" \"checker\" (\"even\" = \"d\")\nshader \"d\" \"checker\" ()", 0, 0, ""},
    {"shared attachment",
     "shader \"n\" \"noise\" ()\nshader \"a\" \"noise\" (\"scale\" = \"n\")\n"
     "shader \"b\" \"noise\" (\"scale\" = \"n\")",
     0, 0, ""},
    {"unknown shader", "shader \"c\" \"checker\" (\"odd\"\n  = \"nowhere\")", 2, 5,
     "attachment to unknown shader \"nowhere\" for \"odd\" of \"c\""},
    {"unknown shader in a struct member",
     "shader \"m\" \"mix\" (\"inputs\" { \"a\" =\n  \"nowhere\" })", 2, 3,
     "attachment to unknown shader \"nowhere\" for \"inputs.a\""},
    {"unknown shader in an array element",
     "shader \"m\" \"mix\" (\"more\" [ 1 1 1, =\n  \"nowhere\" ])", 2, 3,
     "attachment to unknown shader \"nowhere\" for \"more[1]\""},
    {"wrong return type",
     "shader \"n\" \"noise\" ()\nshader \"c\" \"checker\" (\"odd\" =\n  \"n\")", 3, 3,
     "wrong type: \"n\" returns scalar, but \"odd\" of \"c\" is color"},
    {"attached to itself", "shader \"n\" \"noise\" (\"scale\" =\n  \"n\")", 2, 3,
     "attachment cycle: \"n\" depends on its own result"},
    {"cycle through two",
     "shader \"a\" \"noise\" (\"scale\" = \"b\")\nshader \"b\" \"noise\" (\"scale\" =\n  \"a\")", 3,
     3, "attachment cycle: \"a\""},
};

class Attachments : public testing::TestWithParam<AttachmentCase> {};

TEST_P(Attachments, AreCheckedAgainstTheScene) {
  const AttachmentCase& c = GetParam();
  const auto helpers = decl::parseText(kHelpers, "helpers.mi", decl::MemoryIncludeResolver());
  ASSERT_TRUE(helpers) << helpers.error().what();
  const auto scene =
      decl::parseText(c.instances, "scene.mi", decl::MemoryIncludeResolver(), helpers.value());
  ASSERT_TRUE(scene) << scene.error().what();
  const std::optional<decl::Error> error = decl::checkAttachments(scene.value());
  if (*c.message == '\0') {
    EXPECT_FALSE(error) << error->what();
    return;
  }
  ASSERT_TRUE(error) << c.what;
  EXPECT_EQ(error->position().file, "scene.mi");
  EXPECT_EQ(error->position().line, c.line);
  EXPECT_EQ(error->position().column, c.column);
  EXPECT_NE(error->message().find(c.message), std::string::npos) << error->what();
}

INSTANTIATE_TEST_SUITE_P(Cases, Attachments, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AttachmentCase>& testInfo) {
                           std::string name;
                           for (const char* c = testInfo.param.what; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
