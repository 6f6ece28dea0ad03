// The shipped declaration file says what the shader's parameter block and
// version function say.
#include <gtest/gtest.h>

#include "decl/reader.h"
#include "shippedDeclaration.h"
#include "tests/support/scriptedHost.h"

namespace {

using decl::Kind;

// An empty defaultValue stands for a parameter declared without a default, as arrays are.
struct Expected {
  const char* name;
  Kind kind;
  std::optional<decl::Value> defaultValue;
};

TEST(DeclarationFile, DeclaresTheShaderAlone) {
  // The resolver gets no search directory, so the file has to be readable without one.
  const auto scene =
      decl::parseFile(NQ_SHADER_DIR "/nq_rampReflection.mi", decl::FileIncludeResolver());
  ASSERT_TRUE(scene) << scene.error().what();
  ASSERT_EQ(scene.value().declarations.size(), 1u);
  EXPECT_TRUE(scene.value().instances.empty());
  EXPECT_EQ(scene.value().declarations[0].name, "nq_rampReflection");
}

TEST(DeclarationFile, ListsTheParametersInBlockOrderWithTheirDefaults) {
  // Values compare by type as well as by number, so the integers are spelled std::int32_t and the
  // scalar 0.0f. An integer 0 would not equal the scalar's default.
  const Expected expected[] = {
      {"interpolation", Kind::Integer, decl::Value(std::int32_t{1})},
      {"rampOnly", Kind::Boolean, decl::Value(false)},
      {"roughness", Kind::Scalar, decl::Value(0.0f)},
      {"samples", Kind::Integer, decl::Value(std::int32_t{8})},
      {"ramp", Kind::Array, std::nullopt},
  };
  const decl::Declaration& declaration = shippedDeclaration();
  // The loop below indexes both lists together, so a difference in length has to end the test
  // here.
  ASSERT_EQ(declaration.parameters.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const decl::Parameter& parameter = declaration.parameters[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(parameter.name, expected[i].name);
    EXPECT_EQ(parameter.type.kind, expected[i].kind);
    EXPECT_EQ(parameter.defaultValue, expected[i].defaultValue);
  }
}

TEST(DeclarationFile, RampIsAnArrayOfPositionAndColorKeys) {
  const decl::Parameter* ramp = shippedDeclaration().findParameter("ramp");
  ASSERT_NE(ramp, nullptr);
  ASSERT_EQ(ramp->type.kind, Kind::Array);
  const decl::ParameterType& key = *ramp->type.element;
  ASSERT_EQ(key.kind, Kind::Struct);
  ASSERT_EQ(key.members.size(), 2u);
  EXPECT_EQ(key.members[0].name, "position");
  EXPECT_EQ(key.members[0].type.kind, Kind::Scalar);
  EXPECT_EQ(key.members[1].name, "color");
  EXPECT_EQ(key.members[1].type.kind, Kind::Color);
  // Without member defaults, whatever a key leaves out becomes zero in the parameter block.
  EXPECT_FALSE(key.members[0].defaultValue);
  EXPECT_FALSE(key.members[1].defaultValue);
}

TEST(DeclarationFile, ReturnsAColorForMaterials) {
  const decl::Declaration& declaration = shippedDeclaration();
  EXPECT_EQ(declaration.returnKind, Kind::Color);
  EXPECT_EQ(declaration.applyKinds, std::vector<std::string>{"material"});
}

TEST(DeclarationFile, VersionIsTheBuiltLibrarys) {
  const auto version = shippedDeclaration().version;
  ASSERT_TRUE(version);
  // The file and the built library must agree, and the number itself is pinned below. A new
  // version therefore has to be entered in the declaration file, in the library and in this test.
  EXPECT_EQ(*version, scripted::shaderLibrary().version());
  EXPECT_EQ(*version, 1);
}

}  // namespace
