// The renderer's layout rule, and that it gives the shader's own block.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>

#include "decl/layout.h"
#include "decl/reader.h"
#include "shader/rampReflectionParams.h"
#include "shippedDeclaration.h"

namespace {

// The layout computed from the shipped declaration is compared with the offsets the compiler gives
// the struct that the shader reads. A parameter added, moved or retyped on one side alone makes
// the two disagree here, where otherwise the shader would read its values from the wrong bytes.
TEST(Layout, OfTheShippedDeclarationIsTheShadersBlock) {
  const decl::TypeLayout block = decl::layoutOf(shippedDeclaration());
  const auto offsetOf = [&](const char* name) {
    const decl::MemberLayout* member = block.findMember(name);
    EXPECT_NE(member, nullptr) << name;
    // A missing member yields the largest size_t, which equals no real offset, so the comparison
    // fails as well and no null pointer is read. An ASSERT could not stand in this lambda, since
    // it returns no value.
    return member != nullptr ? member->offset : ~std::size_t{0};
  };
  EXPECT_EQ(offsetOf("interpolation"), offsetof(nq_rampReflection_params, interpolation));
  EXPECT_EQ(offsetOf("rampOnly"), offsetof(nq_rampReflection_params, rampOnly));
  EXPECT_EQ(offsetOf("roughness"), offsetof(nq_rampReflection_params, roughness));
  EXPECT_EQ(offsetOf("samples"), offsetof(nq_rampReflection_params, samples));
  EXPECT_EQ(block.size, sizeof(nq_rampReflection_params));

  // An array takes three places in the block: the index at 16, the count at 20 and the room for
  // one key from 24.
  const decl::MemberLayout* ramp = block.findMember("ramp");
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->indexOffset, offsetof(nq_rampReflection_params, i_ramp));
  EXPECT_EQ(ramp->countOffset, offsetof(nq_rampReflection_params, n_ramp));
  EXPECT_EQ(ramp->elementsOffset, offsetof(nq_rampReflection_params, ramp));

  const decl::TypeLayout& key = *ramp->type.element;
  EXPECT_EQ(key.size, sizeof(nq_rampReflection_key));
  // Two members, although nq_rampReflection_key has three fields: `unused` stands for padding that
  // the declaration does not name. Position and color take 4 + 16 = 20 bytes, rounded up to 24.
  ASSERT_EQ(key.members.size(), 2u);
  // Member offsets count from the start of the key, not of the block.
  EXPECT_EQ(key.members[0].offset, offsetof(nq_rampReflection_key, position));
  EXPECT_EQ(key.members[1].offset, offsetof(nq_rampReflection_key, color));
  EXPECT_EQ(key.members[1].type.size, sizeof(miColor));
}

struct LayoutCase {
  const char* what;
  const char* parameters;
  // Offsets of the parameters in order; for arrays, of the room for one
  // element (the index and count lie just before it, as far as alignment
  // allows).
  std::vector<std::size_t> offsets;
  // The end of the block is padded too if it holds a struct: a 16-byte struct and an integer end
  // at 20, and the block takes 24. With 4-byte members alone nothing is added, as in the case of
  // 44.
  std::size_t blockSize;
};

// The case's name in the test's name and in the messages of a failure.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class LayoutRule : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutRule, PlacesMembersInDeclarationOrder) {
  const LayoutCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const std::string text =
      std::string("declare shader color \"s\" (") + c.parameters + ") end declare";
  const auto scene = decl::parseText(text, "layout.mi", decl::MemoryIncludeResolver());
  ASSERT_TRUE(scene) << scene.error().what();
  const decl::TypeLayout block = decl::layoutOf(scene.value().declarations.at(0));
  // An ASSERT, because the loop uses one index for both lists.
  ASSERT_EQ(block.members.size(), c.offsets.size());
  for (std::size_t i = 0; i < c.offsets.size(); ++i) {
    const decl::MemberLayout& member = block.members[i];
    const bool isArray = member.type.kind == decl::Kind::Array;
    // An array is compared by where its elements start, not by its index field.
    EXPECT_EQ(isArray ? member.elementsOffset : member.offset, c.offsets[i]) << member.name;
    if (isArray) {
      EXPECT_EQ(member.countOffset, member.indexOffset + 4) << member.name;
      // Only an upper bound, since alignment may leave a gap. After one scalar, index and count
      // bring the total to 4 + 8 = 12 bytes, but an array of structs starts its elements at 16.
      EXPECT_LE(member.countOffset + 4, member.elementsOffset) << member.name;
    }
  }
  EXPECT_EQ(block.size, c.blockSize);
}

// Nested structs, worked through: the color makes "i" 16 bytes; in "o", "x" ends at 4 and "i"
// starts at 8, so "o" takes 24; "b" ends at 4 and "o" starts at 8, so the block takes 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutRule,
    testing::Values(
        LayoutCase{"single values pack at 4 bytes",
                   R"(boolean "b", integer "i", scalar "s", color "c", vector "v", scalar "t")",
                   {0, 4, 8, 12, 28, 40},
                   44},
        LayoutCase{"a struct is aligned and padded to 8",
                   R"(scalar "a", struct "s" { scalar "x" }, scalar "b")",
                   {0, 8, 16},
                   24},
        LayoutCase{"a struct of a vector and a boolean is 16",
                   R"(struct "s" { vector "v", boolean "b" }, integer "i")",
                   {0, 16},
                   24},
        LayoutCase{"an array of scalars: index, count, one element",
                   R"(array scalar "a", integer "i")",
                   {8, 12},
                   16},
        LayoutCase{"an array of structs after a scalar: the room at 8-byte alignment",
                   R"(scalar "s", array struct "k" { scalar "p", color "c" })",
                   {0, 16},
                   40},
        LayoutCase{"an array of colors", R"(array color "c", boolean "b")", {8, 24}, 28},
        LayoutCase{"nested structs",
                   R"(boolean "b", struct "o" { scalar "x", struct "i" { color "c" } })",
                   {0, 8},
                   32}));

// A struct is aligned to 8 even if its members need only 4. So "x" ends at 4, but "i" moves up to
// 8 and its 12 bytes grow to 16.
TEST(Layout, NestedStructMembersHaveTheirOwnOffsets) {
  const auto scene = decl::parseText(
      R"(declare shader color "s" (struct "o" { scalar "x", struct "i" { vector "v" } }) end declare)",
      "nested.mi", decl::MemoryIncludeResolver());
  ASSERT_TRUE(scene) << scene.error().what();
  const decl::TypeLayout block = decl::layoutOf(scene.value().declarations.at(0));
  const decl::MemberLayout& outer = block.members.at(0);
  EXPECT_EQ(outer.type.size, 24u);  // x at 0, i at 8 (12 bytes, padded to 16)
  const decl::MemberLayout* inner = outer.type.findMember("i");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->offset, 8u);
  EXPECT_EQ(inner->type.size, 16u);
  EXPECT_EQ(inner->type.alignment, 8u);
}

}  // namespace
