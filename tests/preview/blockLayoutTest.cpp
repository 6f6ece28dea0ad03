// The parameter blocks nqpreview hands to the shader are laid out as the
// shader's own struct says: every member where the struct has it, keys found
// through the index, defaults for unset parameters, and ghost tags only on
// attached parameters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "decl/layout.h"
#include "previewTesting.h"
#include "shader/rampReflectionParams.h"

namespace nqp::testing {
namespace {

// Binds small scenes with bindScene and reads the resulting parameter block through the compiled
// nq_rampReflection_params struct, so that both the computed layout and the filled block are held
// against what the compiler laid out. Typed pointers and ghost tags are taken from addresses
// inside the instance's own block, so the bound shaders must outlive every pointer into it and a
// copied struct would not do.
const nq_rampReflection_params* paramsOf(const ShaderInstance& instance) {
  return static_cast<const nq_rampReflection_params*>(instance.block.data());
}

// One offset serves every member, including those inside ramp keys: the tag lies ghostOffset()
// bytes from the member's own address. With an offset of 0 this would read the member's value
// instead, so callers check first that the offset is not 0.
miInteger ghostTag(const ShaderInstance& instance, const void* member) {
  miInteger tag;
  std::memcpy(&tag, static_cast<const char*>(member) + instance.block.ghostOffset(), sizeof(tag));
  return tag;
}

TEST(BlockLayout, MembersLieWhereTheShaderReadsThem) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(scratch, "shader \"a\" \"nq_rampReflection\" ()\n");
  const decl::TypeLayout layout = decl::layoutOf(shaders->material().declaration);
  const struct {
    const char* name;
    std::size_t offset;
  } members[] = {
      {"interpolation", offsetof(nq_rampReflection_params, interpolation)},
      {"rampOnly", offsetof(nq_rampReflection_params, rampOnly)},
      {"roughness", offsetof(nq_rampReflection_params, roughness)},
      {"samples", offsetof(nq_rampReflection_params, samples)},
  };
  for (const auto& member : members) {
    const decl::MemberLayout* found = layout.findMember(member.name);
    ASSERT_NE(found, nullptr) << member.name;
    EXPECT_EQ(found->offset, member.offset) << member.name;
  }
  // An array takes three places in the struct, its index, its count and its first element, and
  // each is compared on its own.
  const decl::MemberLayout* ramp = layout.findMember("ramp");
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->indexOffset, offsetof(nq_rampReflection_params, i_ramp));
  EXPECT_EQ(ramp->countOffset, offsetof(nq_rampReflection_params, n_ramp));
  EXPECT_EQ(ramp->elementsOffset, offsetof(nq_rampReflection_params, ramp));
  // The element size is the stride from key to key; were it wrong, every key after the first would
  // be misplaced.
  EXPECT_EQ(ramp->type.element->size, sizeof(nq_rampReflection_key));
  const decl::TypeLayout& key = *ramp->type.element;
  EXPECT_EQ(key.findMember("position")->offset, offsetof(nq_rampReflection_key, position));
  EXPECT_EQ(key.findMember("color")->offset, offsetof(nq_rampReflection_key, color));
}

TEST(BlockLayout, SetValuesAndKeysReachTheShaderByTheIndex) {
  const ScratchDirectory scratch;
  // The third key names its color before its position, so values must be placed by name and not in
  // the order written. All the fractions are exact in binary, which allows comparison without a
  // tolerance.
  const auto shaders = bindScene(scratch, R"(
shader "a" "nq_rampReflection" (
    "interpolation" 3, "rampOnly" on, "roughness" 0.25, "samples" 5,
    "ramp" [
        { "position" 0.75, "color" 0.5 0.25 0.125 },
        { "position" 0.25, "color" 1 0 0.5 },
        { "color" 0 1 0, "position" 0.5 }
    ]
)
)");
  const nq_rampReflection_params* p = paramsOf(shaders->material());
  EXPECT_EQ(p->interpolation, 3);
  EXPECT_EQ(p->rampOnly, 1);
  EXPECT_EQ(p->roughness, 0.25f);
  EXPECT_EQ(p->samples, 5);
  // Stops the test here on a wrong count, since the loop below reads three keys.
  ASSERT_EQ(p->n_ramp, 3);
  const struct {
    float position, r, g, b;
  } keys[] = {{0.75f, 0.5f, 0.25f, 0.125f}, {0.25f, 1.0f, 0.0f, 0.5f}, {0.5f, 0.0f, 1.0f, 0.0f}};
  // Keys are expected in scene order, 0.75, 0.25, 0.5, not sorted by position.
  for (int k = 0; k < 3; ++k) {
    const nq_rampReflection_key* key = rampKey(p, p->i_ramp, k);
    // Every key lies inside the storage the block was built in.
    const auto* end = static_cast<const char*>(shaders->material().block.data()) +
                      shaders->material().block.size();
    // key + 1 is the address just past the key, so the last key may end exactly at the end of the
    // block. Checked before the key is read.
    ASSERT_LE(reinterpret_cast<const char*>(key + 1), end) << k;
    EXPECT_EQ(key->position, keys[k].position) << k;
    EXPECT_EQ(key->color.r, keys[k].r) << k;
    EXPECT_EQ(key->color.g, keys[k].g) << k;
    EXPECT_EQ(key->color.b, keys[k].b) << k;
  }
}

TEST(BlockLayout, UnsetParametersTakeTheDeclaredDefaults) {
  const ScratchDirectory scratch;
  const auto shaders = bindScene(scratch, "shader \"a\" \"nq_rampReflection\" ()\n");
  const nq_rampReflection_params* p = paramsOf(shaders->material());
  EXPECT_EQ(p->interpolation, 1);
  EXPECT_EQ(p->rampOnly, 0);
  EXPECT_EQ(p->roughness, 0.0f);
  EXPECT_EQ(p->samples, 8);
  EXPECT_EQ(p->n_ramp, 0);
  // Nothing is attached in this scene, and the block shows that by a ghost offset of 0.
  EXPECT_EQ(shaders->material().block.ghostOffset(), 0);
}

TEST(BlockLayout, OnlyAttachedParametersCarryAGhostTag) {
  const ScratchDirectory scratch;
  // One attachment is on a plain parameter and one inside the second ramp key, so tags are tested
  // at both depths.
  const auto shaders = bindScene(scratch, R"(
shader "cells" "nqp_checker" ()
shader "tint" "nqp_noise" ()
shader "a" "nq_rampReflection" (
    "roughness" = "cells",
    "ramp" [ { "position" 0, "color" 1 1 1 }, { "position" 1, "color" = "tint" } ]
)
)");
  const ShaderInstance& material = shaders->material();
  const nq_rampReflection_params* p = paramsOf(material);
  ASSERT_NE(material.block.ghostOffset(), 0);
  EXPECT_NE(ghostTag(material, &p->roughness), 0);
  EXPECT_NE(ghostTag(material, &rampKey(p, p->i_ramp, 1)->color), 0);
  // Key 0's color and key 1's position are the close neighbours of the attached color: a tag must
  // belong to one member of one key, not to the whole key or to that member in every key.
  for (const void* plain :
       {static_cast<const void*>(&p->interpolation), static_cast<const void*>(&p->rampOnly),
        static_cast<const void*>(&p->samples), static_cast<const void*>(&p->i_ramp),
        static_cast<const void*>(&p->n_ramp),
        static_cast<const void*>(&rampKey(p, p->i_ramp, 0)->color),
        static_cast<const void*>(&rampKey(p, p->i_ramp, 1)->position)}) {
    EXPECT_EQ(ghostTag(material, plain), 0);
  }
  // The lookup goes by the member's address in the block and must yield the very instance that
  // find gives for the name.
  EXPECT_EQ(material.attachedAt(&p->roughness), shaders->find("cells"));
  EXPECT_EQ(material.attachedAt(&rampKey(p, p->i_ramp, 1)->color), shaders->find("tint"));
  EXPECT_EQ(material.attachedAt(&p->samples), nullptr);
}

}  // namespace
}  // namespace nqp::testing
