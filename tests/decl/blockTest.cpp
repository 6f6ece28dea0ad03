// Parameter blocks built from instances, read back through the shader's own
// block and key accessor.
#include <gtest/gtest.h>

#include <cstring>

#include "decl/block.h"
#include "decl/reader.h"
#include "shader/rampReflectionParams.h"

namespace {

// The instance `shader "s" "nq_rampReflection" (<arguments>)`, its
// declaration and its block.
struct Built {
  // Kept beside the block so that a test can find the declaration again and lay it out itself, as
  // the test of "two" does.
  decl::Scene scene;
  decl::ParameterBlock block;

  // Valid only for a block built from nq_rampReflection. Blocks of other declarations have to be
  // read through bytes() at offsets taken from their layout.
  const nq_rampReflection_params* params() const {
    return static_cast<const nq_rampReflection_params*>(block.data());
  }
  const char* bytes() const { return static_cast<const char*>(block.data()); }
};

// Parses both texts as one scene and builds the block of its last instance, so instances that only
// serve as attachments belong in the first text. A function that returns a value cannot use the
// ASSERT macros: a failure is recorded here and an empty Built returned, which is why callers
// check params() for null before reading from it.
Built build(const std::string& declarations, const std::string& instanceText) {
  const auto scene = decl::parseText(declarations + instanceText, "block.mi",
                                     decl::FileIncludeResolver({NQ_SHADER_DIR}));
  if (!scene) {
    ADD_FAILURE() << scene.error().what();
    return {};
  }
  // The last instance is the one under test; "n" and "c" in the attachment test come before it.
  const decl::Instance& instance = scene.value().instances.back();
  auto block =
      decl::buildParameterBlock(*scene.value().findDeclaration(instance.declaration), instance);
  if (!block) {
    ADD_FAILURE() << block.error().what();
    return {};
  }
  // The scene is held const and so is copied into the result, while the block is moved out of its
  // holder.
  return {scene.value(), std::move(block).value()};
}

// The arguments go between the parentheses as they are. An empty string gives "()", an instance
// that sets nothing.
Built buildRampReflection(const std::string& arguments) {
  return build("$include \"nq_rampReflection.mi\"\n",
               "shader \"s\" \"nq_rampReflection\" (" + arguments + ")");
}

// Takes a byte offset from the start of the block, which may also lie in the ghost area behind it.
// Copying the bytes avoids reading the storage through a pointer of another type.
std::int32_t integerAt(const Built& built, std::size_t offset) {
  std::int32_t value;
  std::memcpy(&value, built.bytes() + offset, sizeof value);
  return value;
}

TEST(ParameterBlock, UnsetParametersTakeTheDeclarationsDefaults) {
  const Built built = buildRampReflection("");
  const nq_rampReflection_params* params = built.params();
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->interpolation, 1);
  EXPECT_EQ(params->rampOnly, 0);
  EXPECT_EQ(params->roughness, 0.0f);
  EXPECT_EQ(params->samples, 8);
  EXPECT_EQ(params->n_ramp, 0);
  // With nothing attached there is no ghost area, and its offset is 0 instead of the block's size.
  EXPECT_EQ(built.block.ghostOffset(), 0);
  EXPECT_TRUE(built.block.attachments().empty());
  // blockSize() covers the fixed part alone, with room for one key. size() also counts the array
  // elements stored behind it.
  EXPECT_EQ(built.block.blockSize(), sizeof(nq_rampReflection_params));
}

TEST(ParameterBlock, SetParametersOverrideTheDefaults) {
  // The arguments stand in another order than the parameters are declared in, so each has to reach
  // its field by name. All four values differ from the defaults, and -3 must arrive unchanged.
  const Built built =
      buildRampReflection(R"("samples" 64, "rampOnly" on, "interpolation" -3, "roughness" 0.3)");
  const nq_rampReflection_params* params = built.params();
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->interpolation, -3);
  EXPECT_EQ(params->rampOnly, 1);
  EXPECT_EQ(params->roughness, 0.3f);
  EXPECT_EQ(params->samples, 64);
}

TEST(ParameterBlock, KeysLieWhereTheIndexPutsThemAfterTheBlock) {
  // The keys cover three cases: members in declared order, members swapped, and a color left out.
  // Three numbers make a color with alpha 1, but a color that is left out and has no default is
  // zero in all four channels, alpha included.
  const Built built = buildRampReflection(R"("ramp" [
      { "position" 0.25, "color" 1 0.5 0 },
      { "color" 0 0 1 0.5, "position" 0.75 },
      { "position" -1 }
  ])");
  const nq_rampReflection_params* params = built.params();
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->n_ramp, 3);
  const struct {
    float position;
    miColor color;
  } expected[] = {{0.25f, {1, 0.5f, 0, 1}}, {0.75f, {0, 0, 1, 0.5f}}, {-1, {0, 0, 0, 0}}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // i_ramp counts whole keys from the one-key room inside the block, not bytes from its start.
    // With that room at 24 and keys of 24 bytes, the block ends at 48, so an index of 1 puts key 0
    // at 24 + 24 * 1 = 48, directly behind it.
    const std::size_t offset =
        offsetof(nq_rampReflection_params, ramp) +
        sizeof(nq_rampReflection_key) * static_cast<std::size_t>(params->i_ramp + k);
    EXPECT_GE(offset, sizeof(nq_rampReflection_params));
    EXPECT_LE(offset + sizeof(nq_rampReflection_key), built.block.size());
    // The shader's accessor has to arrive at the very address computed by hand above, not merely
    // at equal values.
    const nq_rampReflection_key* key = rampKey(params, params->i_ramp, k);
    EXPECT_EQ(reinterpret_cast<const char*>(key), built.bytes() + offset);
    EXPECT_EQ(key->position, expected[k].position);
    EXPECT_EQ(key->color.r, expected[k].color.r);
    EXPECT_EQ(key->color.g, expected[k].color.g);
    EXPECT_EQ(key->color.b, expected[k].color.b);
    EXPECT_EQ(key->color.a, expected[k].color.a);
  }
}

TEST(ParameterBlock, AttachedParametersAreTaggedInTheGhostArea) {
  // "n" returns a scalar and "c" a color, the kinds of the two parameters they are attached to.
  const Built built = build(R"($include "nq_rampReflection.mi"
      declare shader scalar "noise" () end declare
      declare shader color "checker" () end declare
      shader "n" "noise" ()
      shader "c" "checker" ()
  )",
                            R"(shader "s" "nq_rampReflection" (
      "roughness" = "n",
      "ramp" [ { "position" 0, "color" 1 1 1 }, { "position" 1, "color" = "c" } ]))");
  const nq_rampReflection_params* params = built.params();
  ASSERT_NE(params, nullptr);
  const decl::ParameterBlock& block = built.block;
  // The ghost area begins right where the block with its elements ends, so a value and its tag lie
  // exactly size() bytes apart.
  ASSERT_EQ(block.ghostOffset(), static_cast<std::int32_t>(block.size()));
  EXPECT_EQ(params->roughness, 0.0f);  // the default stays beneath the attachment

  const std::size_t roughness = offsetof(nq_rampReflection_params, roughness);
  // The offset is measured through the shader's accessor, so it does not depend on the attachment
  // list that it is compared with.
  const std::size_t secondColor = static_cast<std::size_t>(
      reinterpret_cast<const char*>(&rampKey(params, params->i_ramp, 1)->color) - built.bytes());
  ASSERT_EQ(block.attachments().size(), 2u);
  const decl::AttachedParameter& first = block.attachments()[0];
  const decl::AttachedParameter& second = block.attachments()[1];
  EXPECT_EQ(first.offset, roughness);
  EXPECT_EQ(first.kind, decl::Kind::Scalar);
  EXPECT_EQ(first.instance, "n");
  EXPECT_EQ(first.path, "roughness");
  EXPECT_EQ(second.offset, secondColor);
  EXPECT_EQ(second.kind, decl::Kind::Color);
  EXPECT_EQ(second.instance, "c");
  EXPECT_EQ(second.path, "ramp[1].color");
  // The lookup returns the block's own entry and matches only the exact start of a parameter. Four
  // bytes further is the green channel of the same color, which is not an attachment.
  EXPECT_EQ(block.findAttachment(secondColor), &second);
  EXPECT_EQ(block.findAttachment(secondColor + 4), nullptr);

  // The tags, where the evaluation rule looks for them, and nothing else.
  const std::size_t ghost = static_cast<std::size_t>(block.ghostOffset());
  // Tags are 32-bit integers, hence the steps of 4. A tag is the attachment's place in
  // attachments() plus one, and 0 means that nothing is attached. An attached color is tagged at
  // its first channel only; the other three stay 0.
  for (std::size_t offset = 0; offset < block.size(); offset += 4) {
    const std::int32_t tag = integerAt(built, ghost + offset);
    if (offset == roughness) {
      EXPECT_EQ(tag, 1);
    } else if (offset == secondColor) {
      EXPECT_EQ(tag, 2);
    } else {
      EXPECT_EQ(tag, 0) << "at " << offset;
    }
  }
}

TEST(ParameterBlock, ArraysOfAnyDeclarationGetElementAreasOfTheirOwn) {
  // "keys" is set before "weights" but declared after it, and "flag" is left out.
  const Built built = build(R"(declare shader color "two" (
      array scalar "weights",
      boolean "flag" default on,
      array struct "keys" { scalar "p" default 0.5, color "c" default 1 1 1, integer "n" }
  ) end declare
  )",
                            R"(shader "t" "two" (
      "keys" [ { "c" 0 0 1 }, { "n" 7, "p" 2 } ],
      "weights" [ 1, 2, 3 ]))");
  const decl::TypeLayout layout = decl::layoutOf(*built.scene.findDeclaration("two"));
  const decl::MemberLayout& weights = layout.members.at(0);
  const decl::MemberLayout& keys = layout.members.at(2);
  // 4 bytes for "p", 16 for "c" and 4 for "n" give 24, already a multiple of 8, so no padding is
  // added.
  const std::size_t keySize = keys.type.element->size;
  ASSERT_EQ(keySize, 24u);
  EXPECT_EQ(integerAt(built, layout.members.at(1).offset), 1);

  // Each array's index counts in elements of its own size, from its own room in the block. Here
  // the block is 48 bytes: "weights" has its room at 8, so its index must be at least 10 (8 + 4 *
  // 10 = 48). Its three values then end at 60, and "keys", with its room at 24, can start at 72
  // with an index of 2.
  const auto elementOffset = [&](const decl::MemberLayout& array, std::size_t size, int k) {
    return array.elementsOffset +
           size * static_cast<std::size_t>(integerAt(built, array.indexOffset) + k);
  };
  ASSERT_EQ(integerAt(built, weights.countOffset), 3);
  ASSERT_EQ(integerAt(built, keys.countOffset), 2);
  // Element 3 of three is one past the last, so its offset is the end of the area.
  const std::size_t weightsEnd = elementOffset(weights, 4, 3);
  EXPECT_GE(elementOffset(weights, 4, 0), layout.size);
  // The element areas follow the order of declaration, not the order of the arguments, and must
  // not overlap.
  EXPECT_GE(elementOffset(keys, keySize, 0), weightsEnd);
  EXPECT_LE(elementOffset(keys, keySize, 2), built.block.size());

  const auto floatAt = [&](std::size_t offset) {
    float value;
    std::memcpy(&value, built.bytes() + offset, sizeof value);
    return value;
  };
  for (int k = 0; k < 3; ++k) EXPECT_EQ(floatAt(elementOffset(weights, 4, k)), float(k + 1));
  const std::size_t key0 = elementOffset(keys, keySize, 0);
  const std::size_t key1 = elementOffset(keys, keySize, 1);
  const std::size_t c = keys.type.element->members[1].offset;
  const std::size_t n = keys.type.element->members[2].offset;
  EXPECT_EQ(floatAt(key0), 0.5f);  // member defaults fill what an element leaves out
  // "c" was given as 0 0 1: red lies at its offset and blue 8 bytes further.
  EXPECT_EQ(floatAt(key0 + c), 0.0f);
  EXPECT_EQ(floatAt(key0 + c + 8), 1.0f);
  // A member with neither a value nor a default becomes zero.
  EXPECT_EQ(integerAt(built, key0 + n), 0);
  EXPECT_EQ(floatAt(key1), 2.0f);
  EXPECT_EQ(floatAt(key1 + c), 1.0f);
  EXPECT_EQ(integerAt(built, key1 + n), 7);
}

TEST(ParameterBlock, StorageIsAlignedForAnyMember) {
  const Built built = buildRampReflection(R"("ramp" [ { "position" 0.5 } ])");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(built.block.data()) % 8, 0u);
  // A size that is a multiple of 8 also keeps a ghost area aligned, since that starts at size().
  EXPECT_EQ(built.block.size() % 8, 0u);
}

}  // namespace
