// JSON from a client, refused when nested deeper than the bound, counted
// as the parser sees it: brackets inside strings and escapes do not nest.
#include <gtest/gtest.h>

#include "preview/server/boundedJson.h"
#include "preview/server/httpError.h"

namespace nqp::testing {
namespace {

using server::boundedJson;

// `depth` levels of `open`, an empty array inside, and their `close`.
std::string nested(int depth, const std::string& open = "[", const std::string& close = "]") {
  std::string text;
  // The innermost "[]" is a level of its own, so the loops add only depth - 1 more: nested(1) is
  // "[]" and nested(3) is "[[[]]]".
  for (int i = 1; i < depth; ++i) text += open;
  text += "[]";
  for (int i = 1; i < depth; ++i) text += close;
  return text;
}

TEST(BoundedJson, DepthIsCountedAsTheParserNestsValues) {
  // In the mixed case each repeat adds two levels, an object and an array, so 32 repeats and the
  // innermost array make 65.
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"a number", "1", true},
      {"arrays 64 deep", nested(64), true},
      {"arrays 65 deep", nested(65), false},
      {"objects 64 deep", nested(64, "{\"a\":", "}"), true},
      {"objects 65 deep", nested(65, "{\"a\":", "}"), false},
      {"mixed 65 deep", nested(33, "{\"a\":[", "]}"), false},
      {"brackets in a string", "[\"" + nested(100) + "\"]", true},
      {"an escaped quote before brackets", "[\"\\\"" + std::string(100, '[') + "\"]", true},
      {"200,000 deep, then more", "{\"a\":" + nested(200000) + ",\"b\":1}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(boundedJson(c.text, 64));
    } else {
      try {
        boundedJson(c.text, 64);
        ADD_FAILURE() << "accepted";
      } catch (const server::HttpError& e) {
        // Malformed text is a 400 as well, so the message is compared too, to tell a refusal for
        // depth from a parse error.
        EXPECT_EQ(e.status(), 400U);
        EXPECT_STREQ(e.what(), "JSON nested deeper than 64 levels");
      }
    }
  }
}

TEST(BoundedJson, MalformedTextIs400WithTheParsersReason) {
  // Empty text, an unclosed object, a trailing comma, a cut-off literal and half of a surrogate
  // pair.
  for (const std::string text : {"", "{", "[1,]", "nul", "\"\\ud800\""}) {
    SCOPED_TRACE(text);
    try {
      boundedJson(text, 64);
      ADD_FAILURE() << "accepted";
    } catch (const server::HttpError& e) {
      EXPECT_EQ(e.status(), 400U);
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // and leaves the parser's own wording open.
      EXPECT_EQ(std::string(e.what()).rfind("malformed JSON: ", 0), 0U) << e.what();
    }
  }
}

TEST(BoundedJson, ObjectsKeepTheirMembersInOrder) {
  // The keys are out of alphabetical order on purpose: a JSON type that sorts its members would
  // give a first.
  EXPECT_EQ(server::dumped(boundedJson(R"({"b":1,"a":2})", 64)), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace nqp::testing
