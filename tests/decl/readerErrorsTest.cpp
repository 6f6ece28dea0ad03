// Every error of the reader, where it is reported and what it says.
#include <gtest/gtest.h>

#include <ostream>

#include "decl/reader.h"
#include "shippedDeclaration.h"

namespace {

// Scenes are read as a renderer reads them after its start-up file: with the
// shipped declaration already known.
const decl::Scene& withShippedDeclaration() {
  static const decl::Scene scene{{shippedDeclaration()}, {}};
  return scene;
}

const decl::MemoryIncludeResolver& includes() {
  // a.mi and b.mi include each other, self.mi includes itself, and broken.mi ends inside its
  // parameter list. The name missing.mi must stay out of this list, as one case relies on its
  // absence.
  static const decl::MemoryIncludeResolver resolver({
      {"a.mi", "$include \"b.mi\"\n"},
      {"b.mi", "$include \"a.mi\"\n"},
      {"self.mi", "$include \"self.mi\"\n"},
      {"broken.mi", "declare shader color \"x\" ("},
  });
  return resolver;
}

// Line and column count from 1, within the file named last. That is the file in which the error
// lies, which for an include may differ from the one whose text is given here.
struct ErrorCase {
  const char* what;
  const char* text;
  int line;
  int column;
  const char* message;  // a part of it
  // The default lets a case leave the name out; only errors inside an included file have to give
  // it.
  const char* file = "scene.mi";
};

// The offending token mostly starts a line, indented by two: column 3.
const ErrorCase kErrorCases[] = {
    // Tokens.
    {"unterminated string", "declare shader color \"abc", 1, 22, "unterminated string"},
    {"string cut by a line end", "shader\n  \"x\n\" \"y\"", 2, 3, "unterminated string"},
    {"unknown escape", "declare shader color\n  \"a\\n\"", 2, 5, "unknown escape 'n'"},
    {"unexpected character", "\n  @", 2, 3, "unexpected character '@'"},
    {"malformed number", "declare shader color \"x\" (scalar \"s\" default\n  1e)", 2, 3,
     "malformed number"},
    {"number glued to a word", "declare shader color \"x\" (scalar \"s\" default\n  1x)", 2, 3,
     "malformed number"},
    {"unknown directive", "\n  $import \"x.mi\"", 2, 3, "unknown directive $import"},
    {"unknown statement", "\n  options \"o\"", 2, 3,
     "expected declare, shader or $include, got options"},
    {"unexpected end of file", "declare shader color \"x\" (", 1, 27, "unexpected end of file"},
    // Declarations.
    {"unknown type", "declare shader color \"x\" (\n  string \"s\")", 2, 3,
     "unknown parameter type \"string\""},
    {"unknown array element type", "declare shader color \"x\" (array\n  shader \"s\")", 2, 3,
     "unknown parameter type \"shader\""},
    {"unknown return type", "declare shader\n  texture \"x\" ()", 2, 3, "expected the return type"},
    {"struct return type", "declare shader\n  struct \"x\" ()", 2, 3, "cannot return a struct"},
    {"declare something else", "declare\n  phenomenon", 2, 3, "expected shader after declare"},
    {"bad integer default", "declare shader color \"x\" (integer \"i\" default\n  0.5)", 2, 3,
     "wrong type: \"i\" is an integer"},
    {"bad boolean default", "declare shader color \"x\" (boolean \"b\" default\n  1)", 2, 3,
     "wrong type: \"b\" is a boolean"},
    {"bad scalar default", "declare shader color \"x\" (scalar \"s\" default\n  on)", 2, 3,
     "wrong type: \"s\" is a scalar"},
    {"color default of 2 numbers", "declare shader color \"x\" (color \"c\" default\n  1 2)", 2, 3,
     "wrong number of values: \"c\" is a color (3 or 4 numbers), got 2"},
    {"color default of 5 numbers", "declare shader color \"x\" (color \"c\" default 1 2 3 4\n  5)",
     2, 3, "wrong number of values"},
    {"vector default of 4 numbers", "declare shader color \"x\" (vector \"v\" default 1 2 3\n  4)",
     2, 3, "wrong number of values"},
    {"default of a struct", "declare shader color \"x\" (struct \"t\" { scalar \"x\" }\n  default)",
     2, 3, "bad default"},
    {"default of an array", "declare shader color \"x\" (array scalar \"a\"\n  default 1)", 2, 3,
     "bad default"},
    {"integer out of range", "declare shader color \"x\" (integer \"i\" default\n  2147483648)", 2,
     3, "integer out of range"},
    {"scalar out of range", "declare shader color \"x\" (scalar \"s\" default\n  -1e39)", 2, 3,
     "number out of range"},
    {"duplicate parameter", "declare shader color \"x\" (scalar \"s\", integer\n  \"s\")", 2, 3,
     "duplicate parameter \"s\", first declared at scene.mi:1:34"},
    {"duplicate member",
     "declare shader color \"x\" (struct \"t\" { scalar \"m\", color\n  \"m\" })", 2, 3,
     "duplicate member \"m\""},
    {"struct without members", "declare shader color \"x\" (struct \"t\" {\n  })", 2, 3,
     "struct \"t\" has no members"},
    {"array in a struct", "declare shader color \"x\" (struct \"t\" {\n  array scalar \"a\" })", 2,
     3, "an array cannot be a member"},
    {"array of arrays", "declare shader color \"x\" (array\n  array scalar \"a\")", 2, 3,
     "an array cannot be a member"},
    {"missing comma between parameters",
     "declare shader color \"x\" (scalar \"a\"\n  scalar \"b\")", 2, 3,
     "expected ',' or ')', got scalar"},
    {"unknown option", "declare shader color \"x\" ()\n  scanline on\nend declare", 2, 3,
     "unknown declaration option \"scanline\""},
    {"unknown apply kind", "declare shader color \"x\" () apply material,\n  teapot end declare", 2,
     3, "unknown apply kind \"teapot\""},
    {"version twice", "declare shader color \"x\" () version 1\n  version 2 end declare", 2, 3,
     "version given twice"},
    {"version not a whole number", "declare shader color \"x\" () version\n  1.5 end declare", 2, 3,
     "expected a whole number after version"},
    {"end without declare", "declare shader color \"x\" () end\n  shader", 2, 3,
     "expected declare after end"},
    {"declared differently",
     "declare shader color \"x\" () end declare\ndeclare shader scalar\n  \"x\" () end declare", 3,
     3, "shader \"x\" is declared differently at scene.mi:1:22"},
    // Instances.
    {"unknown declaration", "shader \"i\"\n  \"nope\" ()", 2, 3,
     "unknown shader declaration \"nope\""},
    {"unknown parameter", "shader \"i\" \"nq_rampReflection\" (\n  \"shininess\" 3)", 2, 3,
     "unknown parameter \"shininess\" of shader \"nq_rampReflection\""},
    {"scalar given two numbers", "shader \"i\" \"nq_rampReflection\" (\"roughness\" 0.3\n  0.4)", 2,
     3, "wrong number of values: \"roughness\" is a scalar"},
    {"key color of 2 numbers",
     "shader \"i\" \"nq_rampReflection\" (\"ramp\" [ { \"color\"\n  1 0 } ])", 2, 3,
     "wrong number of values: \"ramp\"[0].\"color\" is a color"},
    {"integer given a decimal", "shader \"i\" \"nq_rampReflection\" (\"samples\"\n  8.5)", 2, 3,
     "wrong type: \"samples\" is an integer"},
    {"boolean given a number", "shader \"i\" \"nq_rampReflection\" (\"rampOnly\"\n  1)", 2, 3,
     "wrong type: \"rampOnly\" is a boolean"},
    {"scalar given a string", "shader \"i\" \"nq_rampReflection\" (\"roughness\"\n  \"x\")", 2, 3,
     "wrong type: \"roughness\" is a scalar"},
    {"array given a number", "shader \"i\" \"nq_rampReflection\" (\"ramp\"\n  3)", 2, 3,
     "wrong type: \"ramp\" is an array"},
    {"key given a number", "shader \"i\" \"nq_rampReflection\" (\"ramp\" [\n  3 ])", 2, 3,
     "wrong type: \"ramp\"[0] is a struct"},
    {"parameter set twice", "shader \"i\" \"nq_rampReflection\" (\"samples\" 1,\n  \"samples\" 2)",
     2, 3, "duplicate parameter \"samples\", first set at scene.mi:1:33"},
    {"unknown member", "shader \"i\" \"nq_rampReflection\" (\"ramp\" [ {\n  \"weight\" 1 } ])", 2,
     3, "unknown member \"weight\" of \"ramp\"[0]"},
    {"member set twice",
     "shader \"i\" \"nq_rampReflection\" (\"ramp\" [ { \"position\" 0,\n  "
     "\"position\" 1 } ])",
     2, 3, "duplicate member \"position\""},
    {"attaching an array", "shader \"i\" \"nq_rampReflection\" (\"ramp\"\n  = \"x\")", 2, 3,
     "cannot attach \"ramp\""},
    {"attachment without a name", "shader \"i\" \"nq_rampReflection\" (\"roughness\" =\n  0.5)", 2,
     3, "expected the attached instance's name"},
    {"missing comma between arguments",
     "shader \"i\" \"nq_rampReflection\" (\"samples\" 1\n  \"roughness\" 2)", 2, 3,
     "expected ',' or ')'"},
    {"comma before the closing parenthesis",
     "shader \"i\" \"nq_rampReflection\" (\"samples\" 1,\n  )", 2, 3,
     "expected a parameter name in quotes, got ')'"},
    {"instance cut short", "shader \"i\" \"nq_rampReflection\" (\"ramp\" [ { \"color\" ", 1, 52,
     "unexpected end of file; expected a color"},
    {"duplicate instance",
     "shader \"i\" \"nq_rampReflection\" ()\nshader\n  \"i\" "
     "\"nq_rampReflection\" ()",
     3, 3, "duplicate shader instance \"i\", first defined at scene.mi:1:8"},
    // Includes.
    {"missing include", "\n  $include \"missing.mi\"", 2, 3,
     "cannot find include file \"missing.mi\""},
    {"include without a name", "$include\n  ramp.mi", 2, 3, "expected a file name in quotes"},
    {"include cycle", "$include \"a.mi\"", 1, 1, "include cycle: \"a.mi\"", "b.mi"},
    {"file including itself", "$include \"self.mi\"", 1, 1, "include cycle: \"self.mi\"",
     "self.mi"},
    {"error in an included file", "$include \"broken.mi\"", 1, 27, "unexpected end of file",
     "broken.mi"},
};

// The case's name in the test's name and in the messages of a failure.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.what; }

class ReaderError : public testing::TestWithParam<ErrorCase> {};

// One fault a case. The scene must be refused, and the error must carry the right file, line and
// column and contain the expected words. The position is compared exactly, so a change in where
// the reader notices a fault shows up here even if the message stays the same.
TEST_P(ReaderError, IsReportedAtTheOffendingToken) {
  const ErrorCase& c = GetParam();
  const auto scene = decl::parseText(c.text, "scene.mi", includes(), withShippedDeclaration());
  // The lines below read scene.error(), so a scene that was accepted ends the test here.
  ASSERT_FALSE(scene) << c.what;
  const decl::Error& error = scene.error();
  // For the cycle, scene.mi includes a.mi, which includes b.mi, which names a.mi again: the error
  // is in b.mi, where the cycle closes, although the text of the case is scene.mi.
  EXPECT_EQ(error.position().file, c.file);
  EXPECT_EQ(error.position().line, c.line);
  // Usually the first character of the token, with two kinds of exception. An unknown escape is
  // reported at its backslash: the string in that case starts at column 3 and the backslash stands
  // at 5. An unexpected end of file is reported just past the last character: the 26 characters of
  // `declare shader color "x" (` give column 27.
  EXPECT_EQ(error.position().column, c.column);
  // Only a part of the message is looked for, so a case can leave out details such as the list of
  // what was expected.
  EXPECT_NE(error.message().find(c.message), std::string::npos) << error.what();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderError, testing::ValuesIn(kErrorCases));

// Long lists, one item per line: a name given again is still found, and
// reported with the first one's position; so is a name that is not there.
struct LongListCase {
  // Shown through SCOPED_TRACE, because these cases run in one loop and have no test name of their
  // own.
  const char* what;
  // A string of its own, not a pointer as in ErrorCase, since the text is put together at run
  // time.
  std::string text;
  // Line and column of the name that is refused: the repeated one or the one that was never
  // declared. The position of the first occurrence, where there is one, is part of the message.
  int line;
  int column;
  std::string message;
};

// `count` lines, each `pattern` with every '#' replaced by the line's number
// among them, from 0.
std::string numberedLines(const std::string& pattern, int count) {
  // For example, the pattern `  "p#" 1,` with a count of 3 gives three lines with "p0", "p1" and
  // "p2". The last line ends in a line break too, so whatever is appended starts on a new line.
  std::string lines;
  for (int k = 0; k < count; ++k) {
    // std::string(1, c) makes a string of the single character, so that both arms of the
    // conditional have the same type.
    for (const char c : pattern) lines += c == '#' ? std::to_string(k) : std::string(1, c);
    lines += '\n';
  }
  return lines;
}

// The numbers run from 0 to 99. The cases below spell out "p37" and "m37" as names that are in the
// lists and "p100" and "m100" as names that are not, so a new value here has to keep both true.
constexpr int kLong = 100;

std::vector<LongListCase> longListCases() {
  // One opening line, kLong parameters and a closing line. The numbered lines all end in a comma,
  // so "last" is there to end the list without one.
  const std::string parameters = "declare shader color \"x\" (\n" +
                                 numberedLines("  scalar \"p#\",", kLong) +
                                 "  scalar \"last\") end declare\n";
  // Built to the same number of lines as the text above, so that afterDeclaration holds for both.
  const std::string members = "declare shader color \"x\" (struct \"s\" {\n" +
                              numberedLines("  scalar \"m#\",", kLong) +
                              "  scalar \"last\"}) end declare\n";
  const int afterDeclaration = kLong + 2;  // lines of the declarations above
  const std::string declareX = "declare shader color \"x\" () end declare\n";
  return {
      {"instance defined again",
       declareX + numberedLines("shader \"i#\" \"x\" ()", kLong) + "shader\n  \"i37\" \"x\" ()",
       kLong + 3, 3, "duplicate shader instance \"i37\", first defined at scene.mi:39:8"},
      {"first instance defined again",
       declareX + numberedLines("shader \"i#\" \"x\" ()", kLong) + "shader\n  \"i0\" \"x\" ()",
       kLong + 3, 3, "duplicate shader instance \"i0\", first defined at scene.mi:2:8"},
      {"parameter declared again",
       "declare shader color \"x\" (\n" + numberedLines("  scalar \"p#\",", kLong) +
           "  integer \"p37\") end declare",
       kLong + 2, 11, "duplicate parameter \"p37\", first declared at scene.mi:39:10"},
      {"member declared again",
       "declare shader color \"x\" (struct \"s\" {\n" + numberedLines("  scalar \"m#\",", kLong) +
           "  color \"m37\"}) end declare",
       kLong + 2, 9, "duplicate member \"m37\" of struct \"s\", first declared at scene.mi:39:10"},
      {"parameter set again",
       parameters + "shader \"i\" \"x\" (\n" + numberedLines("  \"p#\" 1,", kLong) + "  \"p37\" 2)",
       afterDeclaration + kLong + 2, 3,
       "duplicate parameter \"p37\", first set at scene.mi:" +
           std::to_string(afterDeclaration + 39) + ":3"},
      {"member set again",
       members + "shader \"i\" \"x\" (\"s\" {\n" + numberedLines("  \"m#\" 1,", kLong) +
           "  \"m37\" 2})",
       afterDeclaration + kLong + 2, 3,
       "duplicate member \"m37\" of \"s\", first set at scene.mi:" +
           std::to_string(afterDeclaration + 39) + ":3"},
      {"parameter not declared", parameters + "shader \"i\" \"x\" (\n  \"p100\" 1)",
       afterDeclaration + 2, 3, "unknown parameter \"p100\" of shader \"x\""},
      {"member not declared", members + "shader \"i\" \"x\" (\"s\" {\n  \"m100\" 1})",
       afterDeclaration + 2, 3, "unknown member \"m100\" of \"s\""},
  };
}

// Runs the long lists through the same kind of check as the short cases. The positions of the
// first occurrences show that the reader still knows where a name was first given after many
// others have followed, and that a name is not taken for another that begins alike, such as "p3"
// for "p37".
TEST(ReaderError, NamesRepeatedInLongListsAreFound) {
  for (const LongListCase& c : longListCases()) {
    SCOPED_TRACE(c.what);
    // No known scene is passed in: these texts declare their shader "x" themselves.
    const auto scene = decl::parseText(c.text, "scene.mi", includes());
    ASSERT_FALSE(scene);
    // The reference points into the error held by scene, which lives until the end of this round
    // of the loop.
    const decl::Position& at = scene.error().position();
    EXPECT_EQ(at.line, c.line);
    EXPECT_EQ(at.column, c.column);
    EXPECT_NE(scene.error().message().find(c.message), std::string::npos) << scene.error().what();
  }
}

TEST(ReaderError, PrintsFileLineColumnAndMessage) {
  const auto scene = decl::parseText("\n\n  string", "scene.mi", includes());
  ASSERT_FALSE(scene);
  EXPECT_STREQ(scene.error().what(),
               "scene.mi:3:3: expected declare, shader or $include, got string");
  // what() and toString() must give the same text, the position followed by the message; the next
  // line checks the form of the position alone.
  EXPECT_EQ(scene.error().toString(), scene.error().what());
  EXPECT_EQ(decl::toString(scene.error().position()), "scene.mi:3:3");
}

// The files form a chain without a repeat, so it is the depth that stops the reader and not the
// check for cycles. scene.mi brings in f0.mi at depth 1, so f15.mi is at depth 16, and its include
// of f16.mi would be the 17th. The error lies at that include, hence in f15.mi.
TEST(ReaderError, IncludesNestTooDeeply) {
  std::map<std::string, std::string> files;
  // The chain has to go on well past the limit: if f16.mi were not in the map, a missing file
  // could be reported in place of the depth.
  for (int i = 0; i < 40; ++i) {
    files["f" + std::to_string(i) + ".mi"] = "$include \"f" + std::to_string(i + 1) + ".mi\"\n";
  }
  const auto scene =
      decl::parseText("$include \"f0.mi\"", "scene.mi", decl::MemoryIncludeResolver(files));
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().position().file, "f15.mi");
  EXPECT_NE(scene.error().message().find("includes nested more than 16 deep"), std::string::npos);
}

TEST(ReaderError, TooManyIncludedFiles) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "$include \"empty.mi\"\n";
  const auto scene = decl::parseText(
      text, "scene.mi",
      decl::MemoryIncludeResolver(std::map<std::string, std::string>{{"empty.mi", ""}}));
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().position().line, 257);
  EXPECT_NE(scene.error().message().find("more than 256 files included"), std::string::npos);
}

// The text never closes its structs, so the depth has to be noticed while reading, before the end
// of the text would give an error of its own. The equal names are no duplicates, since each struct
// is the only member of the one around it.
TEST(ReaderError, StructsNestTooDeeply) {
  std::string text = "declare shader color \"x\" (";
  // 20 levels, more than the 16 allowed; one level takes 12 characters, on which the column below
  // relies.
  for (int i = 0; i < 20; ++i) text += "struct \"s\" {";
  const auto scene = decl::parseText(text, "scene.mi", includes());
  ASSERT_FALSE(scene);
  // The opening text takes 26 characters, so the first struct starts at column 27 and the 17th at
  // 27 + 12 * 16 = 219. Its brace comes 11 characters later, at 230: the error is reported at the
  // brace that would open the level too many, not at the word struct.
  EXPECT_EQ(scene.error().position().column, 27 + 12 * 16 + 11);
  EXPECT_NE(scene.error().message().find("structs nested more than 16 deep"), std::string::npos);
}

}  // namespace
