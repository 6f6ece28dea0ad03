// Numbers of the live document as a client sends them: a scalar is the float
// its number rounds to, as in a scene file, so that every value the server
// writes is taken back; an integer is any whole number, however written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "decl/reader.h"
#include "liveTesting.h"
#include "preview/live/document.h"
#include "preview/live/requestError.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

decl::Scene shippedDeclarations() {
  const decl::MemoryIncludeResolver resolver(std::map<std::string, std::string>{
      {"nq_rampReflection.mi", fileBytes(NQ_SHADER_DIR "/nq_rampReflection.mi")}});
  decl::Result<decl::Scene> scene =
      decl::parseText("$include \"nq_rampReflection.mi\"\n", "scene.mi", resolver);
  if (!scene) throw scene.error();
  return std::move(scene).value();
}

// The document after a PUT of one instance with the arguments, written as
// JSON text.
live::Document putArguments(const std::string& arguments) {
  live::Document document;
  document.scene = shippedDeclarations();
  const live::Json body = live::Json::parse(
      R"({"scene": {"material": "m", "instances": [{"name": "m", "shader": "nq_rampReflection",
          "arguments": )" +
      arguments + "}]}}");
  live::applyDocumentJson(body, {}, "nq_rampReflection", document);
  return document;
}

// The roughness a PUT of the number's text sets, or nothing when it is refused.
std::optional<float> roughnessPut(const std::string& number) {
  try {
    const live::Document document = putArguments(R"({"roughness": )" + number + "}");
    return std::get<float>(
        std::get<decl::Value>(document.scene.findInstance("m")->arguments.front().value.content));
  } catch (const live::RequestError&) {
    return std::nullopt;
  }
}

TEST(LiveDocument, AScalarIsTheFloatItsNumberRoundsToAsInAFile) {
  // Each number read as the scene reader reads it (strtof) and as a JSON
  // document: both the same float to the bit, or both refused.
  const char* const numbers[] = {
      "3.4028235e38",           // the largest float as the server writes it, above it as a double
      "-3.4028235e38",          //
      "3.4028234663852886e38",  // the largest float exactly
      "3.40282356e38",          // below halfway to the next power of two: the largest
      "3.40282357e38",          // above it: beyond the largest float
      "1e39",                   //
      "-1e39",                  //
      "1e-45",                  // the least denormal
      "-1e-45",                 //
      "1.1754942e-38",          // the largest denormal
      "1.17549435e-38",         // the least normal float
      "1e-46",                  // below half the least denormal: zero
      "-1e-50",                 // a zero of its sign
      "0.1",                    //
      "-0.0",                   // (JSON reads "-0" as the integer 0)
      "16777217",               // between two floats: to even
      "7.038531e-26",           // a float's own decimal, through a double the float beside it
      "-7.038531e-26",          //
  };
  for (const char* number : numbers) {
    const float read = std::strtof(number, nullptr);
    const std::optional<float> put = roughnessPut(number);
    if (std::isinf(read)) {
      EXPECT_FALSE(put) << number << " was taken as " << *put;
    } else if (!put) {
      ADD_FAILURE() << number << " was refused; a file reads it as " << read;
    } else {
      EXPECT_EQ(bitsOf(*put), bitsOf(read)) << number << ": " << *put << " against " << read;
    }
  }
}

TEST(LiveDocument, EveryDocumentTheServerWritesIsTakenBackTheSame) {
  // The extremes in every kind of number a document holds: a scalar, a
  // position, a color's channels, the stage's color.
  const std::string arguments = R"({"roughness": 3.4028235e38, "ramp": [
      {"position": -3.4028235e38, "color": [1e-45, -1e-45, 1.1754942e-38, 1.17549435e-38]},
      {"position": -0, "color": [-3.4028235e38, 0.1, 7.038531e-26, 3.4028235e38]}]})";
  live::Document document = putArguments(arguments);
  document.stage.environment.color = {3.4028235e38f, 7.038531e-26f, -0.0f, 1.0f};
  const live::Json written = live::documentJson(document);
  live::Document back;
  back.scene = shippedDeclarations();
  live::applyDocumentJson(live::Json::parse(written.dump()), {}, "nq_rampReflection", back);
  EXPECT_EQ(live::documentJson(back), written) << written.dump();
  const Rgba& color = back.stage.environment.color;
  EXPECT_EQ(bitsOf(color.r), bitsOf(3.4028235e38f));
  EXPECT_EQ(bitsOf(color.g), bitsOf(7.038531e-26f));
  EXPECT_EQ(bitsOf(color.b), bitsOf(-0.0f));
}

TEST(LiveDocument, AnIntegerIsAnyWholeNumber) {
  const struct {
    const char* number;
    std::optional<std::int32_t> taken;
    const char* message;  // a part of the refusal's
  } cases[] = {
      {"8", 8, ""},
      {"1.0", 1, ""},
      {"1e1", 10, ""},
      {"-0.0", 0, ""},
      {"2147483647.0", 2147483647, ""},
      {"-2147483648.0", -2147483648, ""},
      {"1.5", std::nullopt, "a whole number"},
      {"2147483648.0", std::nullopt, "from -2147483648 to 2147483647"},
      {"-2147483649", std::nullopt, "from -2147483648 to 2147483647"},
      {"1e300", std::nullopt, "from -2147483648 to 2147483647"},
  };
  for (const auto& c : cases) {
    try {
      const live::Document document = putArguments(R"({"samples": )" + std::string(c.number) + "}");
      const decl::ArgumentValue& value = document.scene.findInstance("m")->arguments.front().value;
      ASSERT_TRUE(c.taken) << c.number << " was taken";
      EXPECT_EQ(std::get<std::int32_t>(std::get<decl::Value>(value.content)), *c.taken) << c.number;
    } catch (const live::RequestError& e) {
      EXPECT_FALSE(c.taken) << c.number << " was refused: " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.field(), "scene.instances[0].arguments.samples");
    }
  }
  // The stage's integers too.
  live::Document document;
  document.scene = shippedDeclarations();
  live::applyDocumentJson(live::Json::parse(R"({"stage": {"width": 64.0, "depth": 2e0}})"), {},
                          "nq_rampReflection", document);
  EXPECT_EQ(document.stage.render.width, 64);
  EXPECT_EQ(document.stage.depth, 2);
}

TEST(LiveServer, ASceneOfTheLargestFloatsCanBeEdited) {
  const ScratchDirectory scratch;
  const std::string scene = scratch
                                .write("extremes.mi", sceneText(R"(
shader "m" "nq_rampReflection" ("roughness" 3.4028235e38, "samples" 1,
    "ramp" [ { "position" -3.4028235e38, "color" 1e-45 1 -3.4028235e38 } ]))"))
                                .string();
  RunningServer server(liveSetup(scene));
  const json document = server.getJson("/api/document");
  const auto [status, answer] = server.put("/api/document", {{"scene", document["scene"]}});
  EXPECT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(server.getJson("/api/document")["scene"], document["scene"]);
}

}  // namespace
}  // namespace nqp::testing
