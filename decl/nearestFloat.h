// Decimal numbers as 32-bit floats, for the scene reader and the OBJ reader
// alike: a number rounds to the nearest float as C's strtof reads it,
// denormals included, so that one too near zero for the least denormal is a
// zero of its sign; only a number beyond the largest float has none.
#pragma once

#include <optional>
#include <string_view>

namespace decl {

enum class FloatFault { kNotANumber, kBeyondFloat };

// The float of the text, which is one decimal number in full (an optional
// sign, digits with at most one point, an optional exponent), or what is
// wrong with it; with `fault` null, only the float or nothing.
std::optional<float> nearestFloat(std::string_view text, FloatFault* fault = nullptr);

}  // namespace decl
