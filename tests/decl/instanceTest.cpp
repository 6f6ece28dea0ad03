// What the reader makes of shader instances and declarations it accepts.
#include <gtest/gtest.h>

#include "decl/reader.h"

namespace {

// Shared by all tests here; the search directory lets their texts include nq_rampReflection.mi by
// its bare name.
const decl::FileIncludeResolver kShaderDirectory({NQ_SHADER_DIR});

// The context lends its declarations to the text, and by default there are none. On an error the
// failure is recorded and an empty scene returned, so tests check for what they need before they
// use it.
decl::Scene parsed(const std::string& text, const decl::Scene& context = {}) {
  auto scene = decl::parseText(text, "scene.mi", kShaderDirectory, context);
  if (!scene) {
    ADD_FAILURE() << scene.error().what();
    return {};
  }
  return std::move(scene).value();
}

// std::get throws if the content is an attachment, an array or a struct, so an argument of the
// wrong form fails the test. The reference points into the argument and lives no longer than its
// scene.
const decl::Value& valueOf(const decl::ArgumentValue& value) {
  return std::get<decl::Value>(value.content);
}

TEST(Instance, KeepsEveryValueAsWritten) {
  const decl::Scene scene = parsed(R"($include "nq_rampReflection.mi"
declare shader color "checker1" () end declare
shader "checker1" "checker1" ()
shader "blueChrome"
    "nq_rampReflection" (
        "interpolation" 2,
        "roughness"     0.3,
        "samples"       +8,
        "ramp" [
            { "position" 0.2, "color" 1 0 0 },
            { "position" .8, "color" 0 0 1 0.5 },
            { "color" = "checker1", "position" -2.5e-1 }
        ]
    )
)");
  const decl::Instance* instance = scene.findInstance("blueChrome");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->declaration, "nq_rampReflection");
  EXPECT_EQ(instance->where.line, 4);
  // The position is that of the instance's quoted name: "shader" and a space take columns 1 to 7.
  EXPECT_EQ(instance->where.column, 8);
  ASSERT_EQ(instance->arguments.size(), 4u);
  EXPECT_EQ(valueOf(instance->findArgument("interpolation")->value), decl::Value(2));
  EXPECT_EQ(valueOf(instance->findArgument("roughness")->value), decl::Value(0.3f));
  EXPECT_EQ(valueOf(instance->findArgument("samples")->value), decl::Value(8));
  // An argument left out stays absent. Defaults are not filled in by the reader but later, when
  // the parameter block is built.
  EXPECT_EQ(instance->findArgument("rampOnly"), nullptr);

  const auto& ramp = std::get<decl::ArrayArgument>(instance->findArgument("ramp")->value.content);
  ASSERT_EQ(ramp.elements.size(), 3u);
  // m counts the members in the order they were written, not in declared order, so member 0 of the
  // third key is its color. Callers must keep k below the number of elements; only m is checked,
  // by at().
  const auto member = [&](std::size_t k, std::size_t m) -> const decl::Argument& {
    return std::get<decl::StructArgument>(ramp.elements[k].content).members.at(m);
  };
  EXPECT_EQ(valueOf(member(0, 0).value), decl::Value(0.2f));
  EXPECT_EQ(valueOf(member(0, 1).value), decl::Value(decl::Color{1, 0, 0, 1}));
  EXPECT_EQ(valueOf(member(1, 0).value), decl::Value(0.8f));
  EXPECT_EQ(valueOf(member(1, 1).value), decl::Value(decl::Color{0, 0, 1, 0.5f}));
  EXPECT_EQ(member(2, 0).name, "color");
  const auto& attachment = std::get<decl::Attachment>(member(2, 0).value.content);
  EXPECT_EQ(attachment.instance, "checker1");
  // The attachment is placed at the quoted name behind the equals sign, not at the parameter's
  // name.
  EXPECT_EQ(attachment.where.line, 12);
  EXPECT_EQ(attachment.where.column, 25);
  EXPECT_EQ(valueOf(member(2, 1).value), decl::Value(-0.25f));
}

TEST(Declaration, ReadsEveryTypeDefaultAndOption) {
  // The defaults cover both spellings of a boolean besides "on", signed numbers, an exponent, a
  // number ending in its point, and colors of three and of four numbers.
  const decl::Scene scene = parsed(R"(
declare shader vector "everything" (   # a comment
    boolean "b" default true,
    boolean "f" default false,
    integer "i" default -7,
    scalar  "s" default 1e-3,
    color   "c3" default 0.5 0.25 1,
    color   "c4" default 0 0 0 0,
    vector  "v" default 1 -2 3.5,
    struct  "t" { scalar "x" default 2., integer "y" },
    array vector "a"
)
    version 3
    apply texture, environment
end declare
declare shader scalar "nothing" () end declare
)");
  ASSERT_EQ(scene.declarations.size(), 2u);
  const decl::Declaration& everything = scene.declarations[0];
  EXPECT_EQ(everything.returnKind, decl::Kind::Vector);
  EXPECT_EQ(everything.version, 3);
  EXPECT_EQ(everything.applyKinds, (std::vector<std::string>{"texture", "environment"}));
  // The struct and the array have no default of their own; the defaults of a struct belong to its
  // members, which are checked further down.
  const struct {
    const char* name;
    std::optional<decl::Value> defaultValue;
  } expected[] = {
      {"b", decl::Value(true)},
      {"f", decl::Value(false)},
      {"i", decl::Value(-7)},
      {"s", decl::Value(1e-3f)},
      {"c3", decl::Value(decl::Color{0.5f, 0.25f, 1, 1})},  // alpha 1 when left out
      {"c4", decl::Value(decl::Color{0, 0, 0, 0})},
      {"v", decl::Value(decl::Vector{1, -2, 3.5f})},
      {"t", std::nullopt},
      {"a", std::nullopt},
  };
  ASSERT_EQ(everything.parameters.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(everything.parameters[i].name, expected[i].name);
    EXPECT_EQ(everything.parameters[i].defaultValue, expected[i].defaultValue) << expected[i].name;
  }
  const decl::ParameterType& t = everything.findParameter("t")->type;
  EXPECT_EQ(t.findMember("x")->defaultValue, decl::Value(2.0f));
  EXPECT_FALSE(t.findMember("y")->defaultValue);
  EXPECT_EQ(everything.findParameter("a")->type.element->kind, decl::Kind::Vector);

  const decl::Declaration& nothing = scene.declarations[1];
  EXPECT_EQ(nothing.returnKind, decl::Kind::Scalar);
  // A missing version is empty, not zero.
  EXPECT_FALSE(nothing.version);
  EXPECT_TRUE(nothing.parameters.empty());
  EXPECT_TRUE(nothing.applyKinds.empty());
}

TEST(Declaration, RepeatedAlikeIsReadOnce) {
  // The second include brings the same declaration again, which is accepted and not added a second
  // time.
  const decl::Scene scene = parsed(R"($include "nq_rampReflection.mi"
$include "nq_rampReflection.mi"
)");
  EXPECT_EQ(scene.declarations.size(), 1u);
}

TEST(Scene, ContextDeclarationsServeTheText) {
  const decl::Scene helpers =
      parsed(R"(declare shader scalar "noise" (scalar "scale" default 1) end declare)");
  // The text declares nothing itself. The resulting scene still finds "noise", so later steps can
  // work from this scene without the context.
  const decl::Scene scene =
      parsed(R"(shader "n" "noise" ("scale" 2) shader "m" "noise" ())", helpers);
  EXPECT_NE(scene.findDeclaration("noise"), nullptr);
  EXPECT_NE(scene.findInstance("n"), nullptr);
  EXPECT_NE(scene.findInstance("m"), nullptr);
  EXPECT_EQ(scene.findInstance("x"), nullptr);
  EXPECT_EQ(scene.findDeclaration("x"), nullptr);
}

TEST(Strings, EscapesStandForTheirCharacter) {
  // In the raw string the backslashes reach the reader as they are, and it turns each pair into
  // one character. The expected name below is an ordinary literal, so there the compiler resolves
  // the escapes.
  const decl::Scene scene =
      parsed(R"(declare shader color "a \"quoted\" back\\slash" () end declare)");
  ASSERT_EQ(scene.declarations.size(), 1u);
  EXPECT_EQ(scene.declarations[0].name, "a \"quoted\" back\\slash");
}

// Cut anywhere, a valid scene gives an error with a position inside the text
// (or, at a statement's end, a scene): never a crash.
TEST(Robustness, EveryPrefixOfASceneIsReadOrRejectedWithAPosition) {
  const std::string text = R"(declare shader color "c" (scalar "s" default 1,
  array struct "k" { scalar "p", color "c" }) version 1 apply material end declare
shader "i" "c" ("s" = "j", "k" [ { "p" 0.5, "c" 1 0 0 1 } ])
shader "j" "c" ("s" -1e2)
)";
  // The bounds take in the empty text and the whole one.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const auto scene = decl::parseText(text.substr(0, length), "cut.mi", kShaderDirectory);
    if (scene) continue;
    const decl::Position& where = scene.error().position();
    EXPECT_EQ(where.file, "cut.mi");
    EXPECT_GE(where.line, 1) << length;
    EXPECT_LE(where.line, 5) << length;
    EXPECT_GE(where.column, 1) << length;
  }
}

}  // namespace
