// How the reader takes numbers at the edges of a 32-bit float: each rounds
// to the float C's strtof gives, denormals and zeros of either sign
// included, and a number beyond the largest float is an error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "decl/reader.h"

namespace {

enum class Read { AsStrtof, OutOfRange };

struct NumberCase {
  const char* text;
  Read read;
};

const NumberCase kNumberCases[] = {
    {"1e-50", Read::AsStrtof},           // too small for a denormal: zero
    {"-1e-50", Read::AsStrtof},          // negative zero
    {"1e-40", Read::AsStrtof},           // a denormal
    {"-1e-40", Read::AsStrtof},          //
    {"1e-38", Read::AsStrtof},           // a denormal just below the least normal float
    {"1.17549435e-38", Read::AsStrtof},  // the least normal float
    {"1.4e-45", Read::AsStrtof},         // the least denormal
    {"7.1e-46", Read::AsStrtof},         // rounds up to the least denormal
    {"7e-46", Read::AsStrtof},           // rounds down to zero
    {"1e-400", Read::AsStrtof},          // too small for a double, too
    {"0.0000000000000000000000000000000000000000000000000001", Read::AsStrtof},
    {"-1e-99999999999999999999999", Read::AsStrtof},  // an exponent beyond 64 bits
    {"0e99999999999999999999999", Read::AsStrtof},
    {"3.4028235e38", Read::AsStrtof},  // the largest float
    {"3.40282357e38", Read::OutOfRange},
    {"3.5e38", Read::OutOfRange},
    {"1e39", Read::OutOfRange},
    {"-1e39", Read::OutOfRange},
    {"1e400", Read::OutOfRange},
    {"100000000000000000000000000000000000000000000000000000", Read::OutOfRange},
    {"1e99999999999999999999999", Read::OutOfRange},
};

std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Shown in the messages of failing cases.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.text; }

class Number : public testing::TestWithParam<NumberCase> {};

// The number as a scalar default and as every channel of a color default.
TEST_P(Number, AtTheEdgesOfTheFloatRange) {
  const NumberCase& c = GetParam();
  const std::string n = c.text;
  const auto scene =
      decl::parseText("declare shader color \"x\" (scalar \"s\" default " + n +
                          ", color \"c\" default " + n + " " + n + " " + n + ") end declare",
                      "scene.mi", decl::MemoryIncludeResolver());
  if (c.read == Read::OutOfRange) {
    ASSERT_FALSE(scene);
    EXPECT_EQ(scene.error().position().column, 46);  // the scalar's default
    EXPECT_EQ(scene.error().message().rfind("number out of range: ", 0), 0u);
    EXPECT_NE(scene.error().message().find(" is beyond what a 32-bit float holds"),
              std::string::npos);
    return;
  }
  ASSERT_TRUE(scene) << scene.error().what();
  const std::uint32_t expected = bitsOf(std::strtof(c.text, nullptr));
  const decl::Declaration& declaration = scene.value().declarations.at(0);
  EXPECT_EQ(bitsOf(std::get<float>(*declaration.findParameter("s")->defaultValue)), expected);
  const auto color = std::get<decl::Color>(*declaration.findParameter("c")->defaultValue);
  for (const float channel : {color.r, color.g, color.b}) EXPECT_EQ(bitsOf(channel), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Number, testing::ValuesIn(kNumberCases));

}  // namespace
