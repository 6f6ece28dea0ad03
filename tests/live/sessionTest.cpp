// The live session called directly, with no socket: revisions and their
// passes, what a refused edit leaves, the faults each call throws for the
// server to map onto a status, and a stop that no waiter outlasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decl/error.h"
#include "liveTesting.h"
#include "preview/live/requestError.h"
#include "preview/live/session.h"
#include "preview/stage/camera.h"
#include "preview/stage/stageSetup.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

using std::chrono::seconds;

const std::string kDefaultScene = NQ_TEST_EXAMPLES_DIR "/default.mi";

TEST(Session, AnEditIsANewRevisionWhosePassesComeInOrderToTheTarget) {
  live::Session session(liveOptions(kDefaultScene));
  json document = session.document();
  EXPECT_EQ(document["revision"], 0);
  document["scene"]["instances"][0]["arguments"]["roughness"] = 0.25;
  const json answer = session.edit({{"scene", document["scene"]}});
  EXPECT_EQ(answer["revision"], 1);
  EXPECT_NE(answer["text"].get<std::string>().find("\"roughness\" 0.25"), std::string::npos)
      << answer["text"];

  int samples = 0;
  for (int pass = 0; samples < 4;) {
    const std::optional<live::RefinedPass> next = session.passAfter(1, pass, seconds(30));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->revision, 1u);
    EXPECT_GT(next->pass, pass);  // a pass may be passed over, never shown out of order
    EXPECT_GT(next->samples, samples);
    EXPECT_EQ(next->target, 4);
    ASSERT_TRUE(next->image);
    EXPECT_EQ(next->image->width, 48);
    EXPECT_EQ(next->image->height, 32);
    pass = next->pass;
    samples = next->samples;
  }
  EXPECT_EQ(samples, 4);
  const json status = session.status();
  EXPECT_EQ(status["revision"], 1);
  EXPECT_EQ(status["done"], true);
  EXPECT_EQ(session.document()["revision"], 1);
}

// Each refused edit throws what the server answers 400 for, and the
// document stays as it was.
TEST(Session, ARefusedEditThrowsItsFaultAndLeavesTheDocument) {
  live::Session session(liveOptions(kDefaultScene));
  const json before = session.document();
  const auto requestError = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const live::RequestError& e) {
      return e.field();
    }
    return "no RequestError";
  };
  const struct {
    const char* body;
    const char* field;
  } refused[] = {
      {R"({"stage": {"width": 4097}})", "stage.width"},
      {R"({"stage": {"object": "mesh"}})", "stage.object"},
      {R"({"scene": {"material": "nobody"}})", "scene.material"},
      {R"({"text": ""})", "text"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(requestError([&] { session.edit(json::parse(c.body)); }), c.field) << c.body;
  }
  json costly = before;
  costly["scene"]["instances"][0]["arguments"]["roughness"] = 0.5;
  costly["scene"]["instances"][0]["arguments"]["samples"] = 100000;
  EXPECT_EQ(requestError([&] { session.edit({{"scene", costly["scene"]}}); }), "");

  // An attachment to the material itself is a fault of binding.
  json cycle = before;
  cycle["scene"]["instances"][0]["arguments"]["roughness"] = {{"attach", "default"}};
  EXPECT_THROW(session.edit({{"scene", cycle["scene"]}}), decl::Error);
  EXPECT_EQ(session.document(), before);
}

// An edit names the revision it was made on: one made before the
// document's last change would undo that change unseen.
TEST(Session, AnEditOnARevisionTheDocumentChangedSinceIsStale) {
  live::Session session(liveOptions(kDefaultScene));
  const json base = session.document();
  const auto roughness = [&](double value) {
    json scene = base["scene"];
    scene["instances"][0]["arguments"]["roughness"] = value;
    return scene;
  };
  EXPECT_EQ(session.edit({{"revision", 0}, {"scene", roughness(0.25)}})["revision"], 1);
  try {
    session.edit({{"revision", 0}, {"stage", {{"depth", 2}}}});
    FAIL() << "a stale edit applied";
  } catch (const live::StaleEdit& e) {
    EXPECT_EQ(e.current(), session.document());
    EXPECT_EQ(e.current()["revision"], 1);
    EXPECT_EQ(e.current()["scene"]["instances"][0]["arguments"]["roughness"], 0.25);
    EXPECT_NE(std::string(e.what()).find("revision 1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(session.document()["stage"], base["stage"]);

  const auto refusedField = [&](const json& edit) -> std::string {
    try {
      session.edit(edit);
    } catch (const live::RequestError& e) {
      return e.field();
    }
    return "applied";
  };
  const struct {
    const char* name;
    json revision;
  } unreadable[] = {
      {"newer than the current", 2}, {"not a number", "1"}, {"a fraction", 0.5}, {"negative", -1}};
  for (const auto& c : unreadable) {
    EXPECT_EQ(refusedField({{"revision", c.revision}, {"stage", {{"depth", 3}}}}), "revision")
        << c.name;
  }
  EXPECT_EQ(session.document()["revision"], 1);
  // The current revision, and no revision at all (scripts), apply.
  EXPECT_EQ(session.edit({{"revision", 1}, {"stage", {{"depth", 3}}}})["revision"], 2);
  EXPECT_EQ(session.edit({{"stage", {{"depth", 4}}}})["revision"], 3);
  EXPECT_EQ(session.document()["scene"]["instances"][0]["arguments"]["roughness"], 0.25);
}

// A scene file that does not read or bind leaves the session on the default
// scene, with the file's text and fault, until an edit gives it a scene.
TEST(Session, AFaultySceneFileOpensOnTheDefaultSceneWithItsTextAndFault) {
  const ScratchDirectory scratch;
  const struct {
    const char* name;
    std::string text;
    std::string error;  // how the fault's message starts
    int line;
  } faulty[] = {
      {"a value of the wrong type",
       sceneText("shader \"m\" \"nq_rampReflection\" (\n  \"roughness\" \"rough\")\n"), "3:", 3},
      {"an unknown shader", sceneText("shader \"m\" \"nobody\" ()\n"), "2:", 2},
      {"no instance of the shader", sceneText(""), scratch.path().string(), 0},
  };
  for (const auto& c : faulty) {
    SCOPED_TRACE(c.name);
    const std::string file = scratch.write("faulty.mi", c.text).string();
    live::Session session(liveOptions(file));
    const json document = session.document();
    const json& fault = document["sceneFault"];
    EXPECT_EQ(fault["file"], file);
    EXPECT_EQ(fault["text"], c.text);
    EXPECT_EQ(fault["error"].get<std::string>().rfind(c.error, 0), 0u) << fault["error"];
    EXPECT_EQ(fault["line"], c.line);
    EXPECT_EQ(document["scene"]["material"], "default");
    EXPECT_NE(document["text"].get<std::string>().find("\"roughness\" 0.08"), std::string::npos)
        << document["text"];
    const std::optional<live::RefinedPass> pass = session.passAfter(0, 0, seconds(30));
    ASSERT_TRUE(pass && pass->image);

    // A stage edit, or the default scene sent again, leaves the fault
    // standing; another scene mends it.
    session.edit({{"stage", {{"depth", 2}}}});
    session.edit({{"scene", document["scene"]}});
    EXPECT_TRUE(session.document().contains("sceneFault"));
    session.edit({{"scene", session.readText(
                                sceneText("shader \"m\" \"nq_rampReflection\" ()\n"))["scene"]}});
    EXPECT_FALSE(session.document().contains("sceneFault"));
    EXPECT_EQ(session.document()["scene"]["material"], "m");
  }
}

TEST(Session, ATextThatDoesNotReadIsATextErrorAtItsLineAndColumn) {
  live::Session session(liveOptions(kDefaultScene));
  try {
    session.readText(
        "$include \"nq_rampReflection.mi\"\nshader \"x\" \"nq_rampReflection\" (\n"
        "  \"roughness\" \"rough\")\n");
    FAIL() << "read";
  } catch (const live::TextError& e) {
    EXPECT_EQ(e.line(), 3);
    EXPECT_GT(e.column(), 1);
    EXPECT_EQ(std::string(e.what()).rfind("3:", 0), 0u) << e.what();
  }
  const json read = session.readText(
      "$include \"nq_rampReflection.mi\"\nshader \"x\" \"nq_rampReflection\" (\"samples\" 3)\n");
  EXPECT_EQ(read["scene"]["material"], "x");
  EXPECT_EQ(session.document()["revision"], 0);
}

TEST(Session, TheRampIsAsWideAsAskedWithinItsBounds) {
  live::Session session(liveOptions(kDefaultScene));
  EXPECT_EQ(session.ramp(1).width, 1);
  EXPECT_EQ(session.ramp(4096).width, 4096);
  for (const int width : {0, 4097}) {
    try {
      session.ramp(width);
      ADD_FAILURE() << width;
    } catch (const live::RequestError& e) {
      EXPECT_EQ(e.field(), "width");
    }
  }
  const Image swatch = session.swatch();
  EXPECT_EQ(swatch.width, 512);
  EXPECT_EQ(swatch.height, 5 * 32 + 4 * 2);  // five bands, with gaps between
}

// The facing ratio of the ray through a pixel's centre at its hit on the
// main sphere, from the geometry alone; NaN where the ray misses it.
float sphereFacing(const Camera& camera, int x, int y) {
  const Vec3 direction =
      camera.rayDirection(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  const Vec3 toCentre = kMainSphere.center - camera.position();
  const float along = dot(toCentre, direction);
  const float apart = dot(toCentre, toCentre) - along * along;
  const float radius = kMainSphere.radius;
  if (apart > radius * radius) return std::nanf("");
  const Vec3 hit = camera.position() + direction * (along - std::sqrt(radius * radius - apart));
  return -dot((hit - kMainSphere.center) * (1.0f / radius), direction);
}

// The library's facing ratio per pixel: 1 where the sphere faces the
// camera, as the geometry says elsewhere on it, none off the shaded objects;
// kept through shading edits, computed again for a new size or stage.
TEST(Session, TheFacingRatioOfEachPixelIsTheLibrarysOwn) {
  live::SessionSetup options = liveOptions(kDefaultScene);
  options.stage.render.width = 160;
  options.stage.render.height = 120;
  options.stage.objects.secondSphere = false;
  live::Session session(options);
  const std::shared_ptr<const FacingRatios> facing = session.facing();
  ASSERT_EQ(facing->width, 160);
  ASSERT_EQ(facing->height, 120);
  const Camera camera(options.stage.camera, 160, 120);
  const auto at = [&](int x, int y) {
    return facing->ratios[static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x)];
  };
  int onSphere = 0;
  float nearest = 0.0f;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const float expected = sphereFacing(camera, x, y);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(at(x, y))) << x << ", " << y;  // the sky or the lit ground
        continue;
      }
      ++onSphere;
      EXPECT_NEAR(at(x, y), expected, 1e-3) << x << ", " << y;
      nearest = std::max(nearest, at(x, y));
    }
  }
  EXPECT_GT(onSphere, 1000);
  EXPECT_GT(nearest, 0.999f);  // the pixel at the sphere's centre faces the camera

  json document = session.document();
  document["scene"]["instances"][0]["arguments"]["roughness"] = 0.5;
  session.edit({{"scene", document["scene"]}});
  EXPECT_EQ(session.facing(), facing);
  session.edit({{"stage", {{"width", 80}, {"height", 60}}}});
  const std::shared_ptr<const FacingRatios> smaller = session.facing();
  EXPECT_EQ(smaller->width, 80);
  EXPECT_EQ(smaller->height, 60);
  session.edit({{"stage", {{"ground", false}}}});
  EXPECT_NE(session.facing(), smaller);  // a new stage
}

TEST(Session, AfterStopNoWaiterWaits) {
  live::SessionSetup options = liveOptions(kDefaultScene);
  options.stage.render.samplesPerPixel = 65536;  // refines for long after its first pass
  live::Session session(options);
  ASSERT_TRUE(session.passAfter(0, 0, seconds(30)));
  session.stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.passAfter(0, 1000, seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
}

}  // namespace
}  // namespace nqp::testing
