// What the shader tests share: exact comparison of floats and colors by bit
// pattern, camera set-ups with a known lookup position, the result that
// rampOnly gives for a ramp color, and a call on a block with attached
// members.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scriptedHost.h"

inline std::uint32_t bitsOf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline std::string describe(float f) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g [%08x]", static_cast<double>(f), bitsOf(f));
  return text;
}

inline std::string describe(const miColor& c) {
  return "(" + describe(c.r) + ", " + describe(c.g) + ", " + describe(c.b) + ", " + describe(c.a) +
         ")";
}

// Equal bit for bit: -0 differs from 0, and a NaN equals only the same NaN.
inline testing::AssertionResult sameBits(float actual, float expected) {
  if (bitsOf(actual) == bitsOf(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << describe(actual) << ", expected " << describe(expected);
}

inline testing::AssertionResult sameBits(const miColor& actual, const miColor& expected) {
  if (bitsOf(actual.r) == bitsOf(expected.r) && bitsOf(actual.g) == bitsOf(expected.g) &&
      bitsOf(actual.b) == bitsOf(expected.b) && bitsOf(actual.a) == bitsOf(expected.a)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << describe(actual) << ", expected " << describe(expected);
}

inline testing::AssertionResult sameBits(const miVector& actual, const miVector& expected) {
  if (bitsOf(actual.x) == bitsOf(expected.x) && bitsOf(actual.y) == bitsOf(expected.y) &&
      bitsOf(actual.z) == bitsOf(expected.z)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "(" << describe(actual.x) << ", " << describe(actual.y) << ", " << describe(actual.z)
         << "), expected (" << describe(expected.x) << ", " << describe(expected.y) << ", "
         << describe(expected.z) << ")";
}

// A result record filled with a pattern that no shader result matches.
inline miColor untouchedPattern() {
  const std::uint32_t pattern[4] = {0x7fc0dead, 0xff800001, 0x80000000, 0x12345678};
  miColor c;
  std::memcpy(&c, pattern, sizeof c);
  return c;
}

inline constexpr miVector kCameraPoint{0.0f, 0.0f, -1.0f};

// A camera-space normal that, seen from kCameraPoint, gives the lookup
// position s exactly, for s in {0, 0.1, ..., 0.9, 1} (the facing-ratio
// tests pin this down).
inline miVector normalAt(float s) { return miVector{std::sqrt(1.0f - s * s), 0.0f, s}; }

inline void lookAt(scripted::Script& script, float s) {
  script.cameraPoint = kCameraPoint;
  script.cameraNormal = normalAt(s);
}

inline scripted::Key key(float position, float r, float g, float b) {
  return scripted::Key{position, miColor{r, g, b, 0.5f}};
}

// Brightness alpha of a ramp color, clamped to [0, 1].
inline float brightnessAlpha(float r, float g, float b) {
  const float a = ((r + g) + b) / 3.0f;
  if (a > 1.0f) return 1.0f;
  if (a < 0.0f) return 0.0f;
  return a;
}

// The result rampOnly gives for a ramp color: nothing for a color that is
// nowhere positive, else the color with its brightness alpha.
inline miColor rampOnlyResult(float r, float g, float b) {
  if (r <= 0.0f && g <= 0.0f && b <= 0.0f) return miColor{0.0f, 0.0f, 0.0f, 0.0f};
  return miColor{r, g, b, brightnessAlpha(r, g, b)};
}

// A ramp that gives the color c at every position: one key at 0.5.
inline scripted::ParamBlock constantRamp(float r, float g, float b) {
  return scripted::ParamBlock({key(0.5f, r, g, b)});
}

// The six scalars' addresses, in the order of the parameter block (the order
// in which the shader reads them).
inline std::vector<const void*> scalarAddresses(const nq_rampReflection_params* p) {
  return {&p->interpolation, &p->rampOnly, &p->roughness, &p->i_ramp, &p->n_ramp, &p->samples};
}

// A call on a block whose members may be attached: the render state's shader
// record carries the block's ghost offset, and the camera sees the surface
// at the lookup position 0.5.
struct AttachedRamp {
  explicit AttachedRamp(scripted::ParamBlock parameters, miInteger rayType = miRAY_EYE)
      : block(std::move(parameters)), state(rayType) {
    state.shader.ghost_offs = block.ghostOffset();
    lookAt(script, 0.5f);
  }

  miBoolean run(miColor* result) { return scripted::run(script, result, state, block); }

  scripted::ParamBlock block;
  scripted::RenderState state;
  scripted::Script script;
};
