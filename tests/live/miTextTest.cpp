// The instance as text: what the writer writes, the reader reads back as
// the same instances, for every kind of value and every example scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "decl/reader.h"
#include "liveTesting.h"
#include "preview/live/document.h"
#include "preview/live/miText.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

// Covers booleans, numbers, colors, vectors, a struct inside a struct, and arrays of scalars and
// of structs. The tests hand it to the reader through the in-memory resolver as kinds.mi.
const char* const kKinds = R"(
declare shader
    color "kinds" (
        boolean "b", integer "i", scalar "s", color "c", vector "v",
        struct "st" { scalar "x", color "y", struct "in" { vector "z" } },
        array scalar "as",
        array struct "keys" { scalar "position", color "color" }
    )
    version 1
end declare
)";

// A parse error is thrown, which ends the running test as a failure, so callers can use the scene
// without checking it.
decl::Scene read(const std::string& text, const decl::MemoryIncludeResolver& resolver) {
  decl::Result<decl::Scene> scene = decl::parseText(text, "text", resolver);
  if (!scene) throw scene.error();
  return std::move(scene).value();
}

// Reads the text, writes the material's instances, reads that back and compares the two scenes as
// JSON, so differences of layout between the source and the written text do not count.
void expectRoundTrip(const std::string& text, const std::string& material,
                     const decl::MemoryIncludeResolver& resolver, const std::string& include) {
  const decl::Scene scene = read(text, resolver);
  const std::string written = live::instanceText(scene, material, include);
  const decl::Scene back = read(written, resolver);
  ASSERT_NE(back.findInstance(material), nullptr) << written;
  // Each instance written is the scene's own, in the scene's order.
  decl::Scene expected;
  // Instances the writer left out are dropped from the expected scene too, so the comparison is of
  // values and order. Which instances belong in the text is checked separately, in
  // EveryKindOfValueReadsBackTheSame.
  for (const decl::Instance& instance : scene.instances) {
    if (back.findInstance(instance.name) != nullptr) expected.instances.push_back(instance);
  }
  EXPECT_EQ(live::sceneJson(back, material), live::sceneJson(expected, material)) << written;
  // Written again, the text is the same.
  EXPECT_EQ(live::instanceText(back, material, include), written);
}

TEST(InstanceText, EveryKindOfValueReadsBackTheSame) {
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{"kinds.mi", kKinds}});
  // The raw string passes its backslashes on to the reader as escapes. The values include the
  // least 32-bit integer, the least denormal float and the largest float negated; some struct
  // members are left unset, and one array element is empty.
  const std::string text = std::string("$include \"kinds.mi\"\n") + R"(
shader "with \"quotes\" and \\" "kinds" ("s" 0.25)
shader "unused" "kinds" ("i" 7)
shader "all" "kinds" (
    "b" on, "i" -2147483648, "s" -0, "c" 0.1 1e-45 -3.4028235e38 0.5, "v" 1e-07 2 -0,
    "st" { "x" 0.3333333, "in" { "z" = "with \"quotes\" and \\" } },
    "as" [ 1, 2.5, -1e-40 ],
    "keys" [ { "position" 0.1, "color" 1 0.2 0.3 }, { "color" = "with \"quotes\" and \\" }, {} ]
)
shader "bare" "kinds" ()
shader "empty arrays" "kinds" ("as" [], "keys" [], "st" {})
)";
  // The three materials differ in what they exercise: references to another instance, no arguments
  // at all, and arguments that are present but empty.
  expectRoundTrip(text, "all", resolver, "kinds.mi");
  expectRoundTrip(text, "bare", resolver, "kinds.mi");
  expectRoundTrip(text, "empty arrays", resolver, "kinds.mi");

  const decl::Scene scene = read(text, resolver);
  const std::string written = live::instanceText(scene, "all", "kinds.mi");
  // The instance and what it uses, in the scene's order; nothing else.
  EXPECT_LT(written.find("shader \"with"), written.find("shader \"all\""));
  // No argument of "all" refers to this instance, although it stands between the two that are
  // written.
  EXPECT_EQ(written.find("unused"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // text begins with the include.
  EXPECT_EQ(written.rfind("$include \"kinds.mi\"\n", 0), 0u);
}

TEST(InstanceText, TheExampleScenesReadBackTheSame) {
  const std::string shipped = fileBytes(NQ_SHADER_DIR "/nq_rampReflection.mi");
  const std::string helpers = fileBytes(NQ_HELPERS_FILE);
  // The declaration and the helpers are joined under one name, so the single include that the
  // writer puts at the top also brings in the helper declarations.
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{"nq_rampReflection.mi", shipped + helpers}});
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NQ_EXAMPLES_DIR)) {
    const decl::Scene scene = read(fileBytes(entry.path().string()), resolver);
    // Each instance takes a turn as the material, not only the one a scene is rendered with.
    for (const decl::Instance& instance : scene.instances) {
      expectRoundTrip(fileBytes(entry.path().string()), instance.name, resolver,
                      "nq_rampReflection.mi");
    }
    ++examples;
  }
  // Without a least count, a folder with no scenes in it would pass with nothing compared.
  EXPECT_GE(examples, 10);
}

}  // namespace
}  // namespace nqp::testing
