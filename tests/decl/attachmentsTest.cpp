// Attachments checked against the instances and declarations of a scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "decl/reader.h"

namespace {

const char* const kHelpers = R"(
declare shader scalar "noise" (scalar "scale" default 1) end declare
declare shader color "checker" (color "even", color "odd") end declare
declare shader color "mix" (struct "inputs" { color "a", color "b" }, array color "more") end declare
)";

// The position expected is that of the attached name, not of the parameter or the instance. A line
// break just ahead of the name or its '=' keeps it apart from the rest. Where the message is
// empty, line and column are not read.
struct AttachmentCase {
  const char* what;
  const char* instances;
  int line;
  int column;
  const char* message;  // empty: no error
};

// Names are looked up in the whole scene, so "c" may use "d" before "d" is defined. In the array
// case the plain color 1 1 1 is element 0, which makes the attachment "more[1]". The cycle through
// two is reported at the "a" inside "b", the attachment that leads back to the start.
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

// The case's name in the test's name and in the messages of a failure.
void PrintTo(const AttachmentCase& c, std::ostream* out) { *out << c.what; }

class Attachments : public testing::TestWithParam<AttachmentCase> {};

TEST_P(Attachments, AreCheckedAgainstTheScene) {
  const AttachmentCase& c = GetParam();
  const auto helpers = decl::parseText(kHelpers, "helpers.mi", decl::MemoryIncludeResolver());
  // A failed parse ends the test here, since helpers.value() is needed below.
  ASSERT_TRUE(helpers) << helpers.error().what();
  const auto scene =
      decl::parseText(c.instances, "scene.mi", decl::MemoryIncludeResolver(), helpers.value());
  // The parse has to succeed for the faulty cases too: a wrong attachment is no error of the
  // reader and comes out only in checkAttachments.
  ASSERT_TRUE(scene) << scene.error().what();
  const std::optional<decl::Error> error = decl::checkAttachments(scene.value());
  if (*c.message == '\0') {
    // The streamed error->what() is evaluated only if the expectation fails, and then error holds
    // a value.
    EXPECT_FALSE(error) << error->what();
    return;
  }
  ASSERT_TRUE(error) << c.what;
  EXPECT_EQ(error->position().file, "scene.mi");
  EXPECT_EQ(error->position().line, c.line);
  EXPECT_EQ(error->position().column, c.column);
  EXPECT_NE(error->message().find(c.message), std::string::npos) << error->what();
}

INSTANTIATE_TEST_SUITE_P(Cases, Attachments, testing::ValuesIn(kCases));

// Instances "c0" ... "cN", each attached to the next: N attachments below
// "c0", one instance a line, written from the top or from the bottom. The
// chain lies in the scene after `before`.
std::string chainText(int links, bool bottomFirst, const std::string& before = "") {
  // There is one instance more than there are links: chainText(64, false) writes "c0" to "c64",
  // and "c64" has an empty parameter list, which ends the chain.
  std::vector<std::string> lines;
  for (int k = 0; k <= links; ++k) {
    const std::string next = k < links ? "\"scale\" = \"c" + std::to_string(k + 1) + "\"" : "";
    lines.push_back("shader \"c" + std::to_string(k) + "\" \"noise\" (" + next + ")\n");
  }
  // Only the order of the lines changes, not the attachments; `before` stays ahead of the chain
  // either way.
  if (bottomFirst) std::reverse(lines.begin(), lines.end());
  std::string text = before;
  for (const std::string& line : lines) text += line;
  return text;
}

// The line of "cK" in the scene text.
int lineOf(const std::string& text, const std::string& name) {
  // The search takes in the word shader and both quotes, so it finds the definition and not an
  // attachment to the name, and "c6" does not match "c65". The name must be defined in the text.
  const std::size_t at = text.find("shader \"" + name + "\"");
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// The last case needs the depth to be followed along the longest way. Through "short", "c63" lies
// 1 + 63 = 64 attachments down, which is allowed; through "long" and "middle" it lies 2 + 63 = 65
// down. A check that passed over "c0" as already seen from "short" would miss this.
TEST(Attachments, ChainsDeeperThan64AreRefusedAtTheInstanceTooDeep) {
  const struct {
    const char* what;
    std::string text;
    const char* exceeding;  // empty: accepted
    const char* top;
  } cases[] = {
      {"64 deep, from the top", chainText(64, false), "", ""},
      {"64 deep, from the bottom", chainText(64, true), "", ""},
      {"65 deep, from the top", chainText(65, false), "c65", "c0"},
      {"65 deep, from the bottom", chainText(65, true), "c65", "c0"},
      {"64 deep again by a longer way",
       chainText(63, true,
                 "shader \"short\" \"noise\" (\"scale\" = \"c0\")\n"
                 "shader \"long\" \"noise\" (\"scale\" = \"middle\")\n"
                 "shader \"middle\" \"noise\" (\"scale\" = \"c0\")\n"),
       "c63", "long"},
  };
  const auto helpers = decl::parseText(kHelpers, "helpers.mi", decl::MemoryIncludeResolver());
  ASSERT_TRUE(helpers) << helpers.error().what();
  for (const auto& c : cases) {
    const auto scene =
        decl::parseText(c.text, "scene.mi", decl::MemoryIncludeResolver(), helpers.value());
    ASSERT_TRUE(scene) << scene.error().what();
    const std::optional<decl::Error> error = decl::checkAttachments(scene.value());
    if (*c.exceeding == '\0') {
      EXPECT_FALSE(error) << c.what << ": " << error->what();
      continue;
    }
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->position().line, lineOf(c.text, c.exceeding)) << c.what;
    // The instance's name is meant, which follows "shader " and so starts at column 8, not the
    // attachment that leads to it.
    EXPECT_EQ(error->position().column, 8) << c.what;
    EXPECT_EQ(error->message(), std::string("attachment chain deeper than 64: \"") + c.exceeding +
                                    "\" is reached from \"" + c.top + "\" through 65 attachments")
        << c.what;
  }
}

}  // namespace
