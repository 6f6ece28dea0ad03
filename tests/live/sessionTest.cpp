// The live session called directly, with no socket: revisions and their
// passes (a coarse one first, for the eye only), a stream of edits that
// keeps pictures coming in order and ends on the command line's picture,
// what a refused edit leaves, the faults each call throws for the server to
// map onto a status, and a stop that no waiter outlasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

const std::string kDefaultScene = NQ_EXAMPLES_DIR "/default.mi";

TEST(Session, AnEditIsANewRevisionWhosePassesComeInOrderToTheTarget) {
  live::Session session(liveSetup(kDefaultScene));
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
    EXPECT_EQ(next->target, 4);
    ASSERT_TRUE(next->image);
    // The coarse pass is the first, a quarter of the size, and adds no samples.
    EXPECT_EQ(next->coarse, next->pass == 1);
    EXPECT_EQ(next->image->width, next->coarse ? 12 : 48);
    EXPECT_EQ(next->image->height, next->coarse ? 8 : 32);
    if (next->coarse) {
      EXPECT_EQ(next->samples, 0);
    } else {
      EXPECT_GT(next->samples, samples);
    }
    pass = next->pass;
    samples = next->samples;
  }
  EXPECT_EQ(samples, 4);
  const json status = session.status();
  EXPECT_EQ(status["revision"], 1);
  EXPECT_EQ(status["done"], true);
  EXPECT_EQ(session.document()["revision"], 1);
}

// Every pass the session publishes, as a page hears of them.
class ShownPasses {
 public:
  explicit ShownPasses(live::Session& session) {
    session.onPass([this](const live::RefinedPass& pass) {
      if (pass.pass == 0) return;  // a revision begun, nothing to show yet
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        shown_.push_back(pass);
      }
      changed_.notify_all();
    });
  }
  // Waits until a pass of the revision (or a later one) has been shown.
  bool awaitRevision(std::uint64_t revision) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(30),
                             [&] { return !shown_.empty() && shown_.back().revision >= revision; });
  }
  std::vector<live::RefinedPass> passes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<live::RefinedPass> shown_;
};

// Key 1 of the default ramp at the position, as a drag sends it.
json withKeyAt(json scene, double position) {
  scene["instances"][0]["arguments"]["ramp"][1]["position"] = position;
  return {{"scene", scene}};
}

// A drag's stream of edits, sent as the page sends them (the next once a
// picture of the last is shown) and back to back (as a script may): the
// pictures come in order, each a coarse pass or one at the stage's size,
// and the last revision refines to the command line's picture, whether the
// record of rays answers every re-shade, keeps none or is outgrown part way
// (the samples beyond it traced as with none). The record holds no more
// than its budget, and the status says how much of it and how many of the
// frame's samples it holds.
TEST(Session, AStreamOfEditsShowsPicturesInOrderAndEndsOnTheCommandLinesPicture) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.stage.render.width = 160;
  options.stage.render.height = 120;
  enum class Held { kEvery, kSome, kNone };  // of the frame's samples
  const struct {
    bool paced;
    std::size_t recordBudget;
    Held held;
  } streams[] = {
      {true, options.recordBudget, Held::kEvery},
      {false, options.recordBudget, Held::kEvery},
      {true, 0, Held::kNone},
      {false, std::size_t{256} << 10, Held::kSome},  // a few tiles' rays
  };
  for (const auto& [paced, recordBudget, held] : streams) {
    options.recordBudget = recordBudget;
    live::Session session(options);
    ShownPasses shown(session);
    const json scene = session.document()["scene"];
    std::uint64_t last = 0;
    for (int step = 1; step <= 24; ++step) {
      last = session.edit(withKeyAt(scene, 0.5 - 0.01 * step))["revision"].get<std::uint64_t>();
      if (paced) {
        ASSERT_TRUE(shown.awaitRevision(last)) << step;
      }
    }
    std::optional<live::RefinedPass> final;
    for (int pass = 0; !final || final->samples < final->target;) {
      final = session.passAfter(last, pass, seconds(30));
      ASSERT_TRUE(final);
      pass = final->pass;
    }
    ASSERT_EQ(final->revision, last);

    const std::vector<live::RefinedPass> passes = shown.passes();
    ASSERT_FALSE(passes.empty());
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const live::RefinedPass& pass = passes[i];
      EXPECT_EQ(pass.image->width, pass.coarse ? 40 : 160) << paced;
      if (i == 0) continue;
      const live::RefinedPass& before = passes[i - 1];
      EXPECT_TRUE(pass.revision > before.revision ||
                  (pass.revision == before.revision && pass.pass > before.pass))
          << paced << ": " << before.revision << "." << before.pass << " then " << pass.revision
          << "." << pass.pass;
    }
    if (paced) {
      // One edit in flight: every revision of the drag was seen.
      std::vector<std::uint64_t> revisions;
      for (const live::RefinedPass& pass : passes) {
        if (pass.revision > 0 && (revisions.empty() || revisions.back() != pass.revision)) {
          revisions.push_back(pass.revision);
        }
      }
      EXPECT_EQ(revisions.size(), 24U);
    }

    const ScratchDirectory scratch;
    const std::string sceneFile =
        scratch.write("dragged.mi", session.document()["text"].get<std::string>()).string();
    const std::string picture = (scratch.path() / "dragged.png").string();
    const CommandResult cli =
        runNqpreview({sceneFile, "-I", NQ_SHADER_DIR, "-o", picture, "-W", "160", "-H", "120", "-s",
                      "4", "--library", NQ_SHADER_PATH, "-q"});
    ASSERT_EQ(cli.exitCode, 0) << cli.errors;
    const std::vector<unsigned char> pixels = rgbaBytes(*final->image);
    const std::vector<unsigned char> file = pngPixels(fileBytes(picture));
    ASSERT_EQ(file.size(), pixels.size() + 8);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 8))
        << paced << ", " << recordBudget;

    const json record = session.status()["record"];
    EXPECT_EQ(record["budget"], recordBudget);
    const auto bytes = record["bytes"].get<std::size_t>();
    EXPECT_LE(bytes, recordBudget);
    EXPECT_EQ(bytes > 0, recordBudget > 0) << recordBudget;
    const auto samples = record["samples"].get<std::uint64_t>();
    const std::uint64_t frame = held == Held::kNone ? 0 : 160 * 120 * 4;
    EXPECT_EQ(record["frameSamples"], frame) << recordBudget;
    EXPECT_EQ(samples, held == Held::kEvery ? frame : samples) << recordBudget;
    EXPECT_EQ(samples > 0 && samples < frame, held == Held::kSome) << recordBudget;
  }
}

// Each refused edit throws what the server answers 400 for, and the
// document stays as it was.
TEST(Session, ARefusedEditThrowsItsFaultAndLeavesTheDocument) {
  live::Session session(liveSetup(kDefaultScene));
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
      {R"({"gesture": 1, "stage": {"depth": 2}})", "gesture"},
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

// A drag's step waits after its coarse pass for the next step (here for as
// long as the test could wait), so that no stage-size pass stands between
// the page and it; the hand let go ends the wait. An edit that is no step
// of a drag is not held. (No re-shade is taken as quick here.)
TEST(Session, ADragsStepRefinesOnlyOnceTheHandIsLetGo) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.handHeld = std::chrono::hours(1);
  options.converged = std::chrono::milliseconds(0);
  live::Session session(options);
  json document = session.document();
  const auto edit = [&](double roughness, bool gesture) {
    document["scene"]["instances"][0]["arguments"]["roughness"] = roughness;
    return session.edit({{"scene", document["scene"]}, {"gesture", gesture}})["revision"]
        .get<std::uint64_t>();
  };
  const auto refined = [&](std::uint64_t revision, std::chrono::milliseconds patience) {
    std::optional<live::RefinedPass> pass = session.passAfter(revision, 0, seconds(30));
    while (pass && pass->revision == revision && pass->coarse) {
      pass = session.passAfter(revision, pass->pass, patience);
    }
    return pass && pass->revision == revision && !pass->coarse;
  };

  const std::uint64_t step = edit(0.25, true);
  EXPECT_FALSE(refined(step, std::chrono::milliseconds(300))) << "the hand holds the step";
  session.handReleased();
  EXPECT_TRUE(refined(step, seconds(30)));
  EXPECT_TRUE(refined(edit(0.3, false), seconds(30)));
}

// Where the record holds the whole frame and a re-shade is quick (here any
// is), a drag's step shows its converged picture first, held by no hand:
// no coarse pass, the target's samples. Before
// the record is whole, and where it is forgotten, the coarse pass comes
// first as ever.
TEST(Session, AQuickReshadeOfAWholeRecordShowsTheConvergedPictureFirst) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.stage.render.width = 64;
  options.stage.render.height = 48;
  options.handHeld = std::chrono::hours(1);
  options.converged = std::chrono::hours(1);
  live::Session session(options);
  const json scene = session.document()["scene"];
  const auto firstOf = [&](const json& edit) {
    const auto revision = session.edit(edit)["revision"].get<std::uint64_t>();
    std::optional<live::RefinedPass> first = session.passAfter(revision, 0, seconds(30));
    EXPECT_TRUE(first && first->revision == revision);
    return first.value_or(live::RefinedPass{});
  };
  const auto refine = [&](const live::RefinedPass& from) {
    std::optional<live::RefinedPass> pass = from;
    while (pass && pass->samples < pass->target)
      pass = session.passAfter(from.revision, pass->pass, seconds(30));
    ASSERT_TRUE(pass);
  };
  const struct {
    const char* edit;
    json body;
    bool converged;
  } steps[] = {
      {"a ramp key after a record of the whole frame", withKeyAt(scene, 0.45), true},
      {"a drag's step of it", {{"scene", withKeyAt(scene, 0.4)["scene"]}, {"gesture", true}}, true},
      {"the ground: the record forgotten", {{"stage", {{"ground", false}}}}, false},
      {"a ramp key after it", withKeyAt(scene, 0.35), true},
  };
  refine(session.passAfter(0, 0, seconds(30)).value());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.edit);
    const live::RefinedPass first = firstOf(step.body);
    EXPECT_EQ(!first.coarse && first.samples == first.target, step.converged);
    refine(first);
  }
}

// An edit names the revision it was made on: one made before the
// document's last change would undo that change unseen.
TEST(Session, AnEditOnARevisionTheDocumentChangedSinceIsStale) {
  live::Session session(liveSetup(kDefaultScene));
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
    live::Session session(liveSetup(file));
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
  live::Session session(liveSetup(kDefaultScene));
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
  live::Session session(liveSetup(kDefaultScene));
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
  live::SessionSetup options = liveSetup(kDefaultScene);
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
  live::SessionSetup options = liveSetup(kDefaultScene);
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
