// OBJ meshes as nqpreview reads them: normals where the file gives none
// follow its smoothing groups or, without any, keep edges sharper than the
// auto-smooth angle hard; what is not a small regular file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "preview/io/mesh.h"
#include "preview/stage/stageSetup.h"
#include "previewTesting.h"

namespace nqp::testing {
namespace {

// The cube [-1, 1]^3: its corners, its four sides around the y axis and its
// two ends, each face counter-clockwise seen from outside.
const char* const kCubeVertices =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n";
const char* const kCubeSides = "f 1 4 3 2\nf 5 6 7 8\nf 1 5 8 4\nf 2 3 7 6\n";
const char* const kCubeEnds = "f 1 2 6 5\nf 4 8 7 3\n";

std::string cube(const std::string& beforeSides, const std::string& beforeEnds) {
  return std::string(kCubeVertices) + beforeSides + kCubeSides + beforeEnds + kCubeEnds;
}

// A closed surface of revolution around the y axis, with no normals: rings of
// (radius, height) from the bottom up, and ends that are fans around the
// points of the axis at the given heights.
std::string surfaceOfRevolution(int segments, const std::vector<std::pair<float, float>>& rings,
                                float bottom, float top) {
  constexpr float kTwoPi = 6.2831853f;
  std::string text;
  for (const auto& [radius, height] : rings) {
    for (int s = 0; s < segments; ++s) {
      const float phi = kTwoPi * static_cast<float>(s) / static_cast<float>(segments);
      text += "v " + std::to_string(radius * std::cos(phi)) + " " + std::to_string(height) + " " +
              std::to_string(-radius * std::sin(phi)) + "\n";
    }
  }
  text += "v 0 " + std::to_string(bottom) + " 0\nv 0 " + std::to_string(top) + " 0\n";
  const int count = static_cast<int>(rings.size());
  const std::string bottomVertex = std::to_string(count * segments + 1);
  const std::string topVertex = std::to_string(count * segments + 2);
  const auto at = [&](int r, int s) { return std::to_string(r * segments + s % segments + 1); };
  for (int r = 0; r + 1 < count; ++r) {
    for (int s = 0; s < segments; ++s) {
      text +=
          "f " + at(r, s) + " " + at(r, s + 1) + " " + at(r + 1, s + 1) + " " + at(r + 1, s) + "\n";
    }
  }
  for (int s = 0; s < segments; ++s) {
    text += "f " + bottomVertex + " " + at(0, s + 1) + " " + at(0, s) + "\n";
    text += "f " + topVertex + " " + at(count - 1, s) + " " + at(count - 1, s + 1) + "\n";
  }
  return text;
}

// The unit sphere around the origin, its poles the ends.
std::string sphere(int segments, int rings) {
  std::vector<std::pair<float, float>> profile;
  for (int r = 1; r < rings; ++r) {
    const float theta = 3.14159265f * static_cast<float>(r) / static_cast<float>(rings);
    profile.emplace_back(std::sin(theta), -std::cos(theta));
  }
  return surfaceOfRevolution(segments, profile, -1.0f, 1.0f);
}

// Two unit squares meeting at a ridge along the z axis: one in the plane
// y = 0 facing up, the other turned down from it by the given angle.
std::string fold(float degrees) {
  const float radians = degrees * 3.14159265f / 180.0f;
  const std::string x = std::to_string(std::cos(radians));
  const std::string y = std::to_string(-std::sin(radians));
  return "v -1 0 0\nv -1 0 1\nv 0 0 1\nv 0 0 0\nv " + x + " " + y + " 1\nv " + x + " " + y +
         " 0\nf 1 2 3 4\nf 4 3 5 6\n";
}

// At the ridge, the normal halfway between the two squares'.
Vec3 ridgeNormal(float degrees) {
  const float radians = degrees * 3.14159265f / 180.0f;
  return normalize(Vec3{std::sin(radians), 1.0f + std::cos(radians), 0.0f});
}

Vec3 horizontal(Vec3 p) { return normalize(Vec3{p.x, 0.0f, p.z}); }
bool onEnd(Vec3 faceNormal) { return std::fabs(faceNormal.y) > 0.5f; }

struct NormalCase {
  const char* what;
  std::string obj;
  // The normal expected at a corner at `position` of a triangle facing `faceNormal`.
  std::function<Vec3(Vec3 position, Vec3 faceNormal)> expected;
  float tolerance;
};

TEST(ObjMesh, NormalsFollowSmoothingGroupsOrKeepHardEdgesHard) {
  const auto flat = [](Vec3, Vec3 faceNormal) { return faceNormal; };
  const auto smoothSides = [](Vec3 p, Vec3 n) { return onEnd(n) ? n : horizontal(p); };
  const auto radial = [](Vec3 p, Vec3) { return normalize(p); };
  const auto givenInTheFile = [](Vec3, Vec3) { return Vec3{0.0f, 0.0f, 1.0f}; };
  const auto smoothRidge = [](Vec3 p, Vec3 n) { return p.x == 0.0f ? ridgeNormal(25.0f) : n; };
  const NormalCase cases[] = {
      {"cube without normals or smoothing groups", cube("", ""), flat, 0.0f},
      {"cube with smoothing off", cube("s off\n", ""), flat, 0.0f},
      {"cube in one smoothing group", cube("s 1\n", ""), radial, 1e-6f},
      {"cube with its sides in one group and its ends flat", cube("s 1\n", "s 0\n"), smoothSides,
       1e-6f},
      {"triangle with a normal in the file",
       std::string(kCubeVertices) + "vn 0 0 3\nf 1//1 2//1 3//1\n", givenInTheFile, 0.0f},
      {"fold of 25 degrees, within the angle", fold(25.0f), smoothRidge, 1e-5f},
      {"fold of 35 degrees, past the angle", fold(35.0f), flat, 1e-5f},
      {"fold of 20 degrees with a fin on its ridge", fold(20.0f) + "v 0 1 1\nv 0 1 0\nf 4 8 7 3\n",
       flat, 1e-5f},
      // An average lies within a degree of the sphere's normal, a face's own
      // about 5 degrees off it.
      {"finely tessellated sphere without normals", sphere(32, 16), radial, 0.02f},
      {"cylinder without normals",
       surfaceOfRevolution(32, {{1.0f, 0.0f}, {1.0f, 2.0f}}, 0.0f, 2.0f), smoothSides, 1e-4f},
  };
  for (const NormalCase& c : cases) {
    const ScratchDirectory scratch;
    const Mesh mesh = loadObjMesh(scratch.write("mesh.obj", c.obj).string());
    ASSERT_EQ(mesh.normals.size(), mesh.positions.size()) << c.what;
    int wrong = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      const Vec3 a = mesh.positions[mesh.indices[t]];
      const Vec3 b = mesh.positions[mesh.indices[t + 1]];
      const Vec3 d = mesh.positions[mesh.indices[t + 2]];
      const Vec3 faceNormal = normalize(cross(b - a, d - a));
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t v = mesh.indices[t + k];
        const Vec3 expected = c.expected(mesh.positions[v], faceNormal);
        const Vec3 n = mesh.normals[v];
        const bool near = std::fabs(n.x - expected.x) <= c.tolerance &&
                          std::fabs(n.y - expected.y) <= c.tolerance &&
                          std::fabs(n.z - expected.z) <= c.tolerance;
        if (!near && wrong++ == 0) {
          ADD_FAILURE() << c.what << ": normal (" << n.x << ", " << n.y << ", " << n.z
                        << ") where (" << expected.x << ", " << expected.y << ", " << expected.z
                        << ") is expected, triangle " << t / 3;
        }
      }
    }
  }
}

TEST(ObjMesh, AutoSmoothingSplitsAVertexOnlyAtHardEdges) {
  // The sphere is smooth everywhere, so its corners share one vertex per
  // position; the cube's corners each stand on three faces.
  const struct {
    const char* what;
    std::string obj;
    std::size_t vertices;
  } cases[] = {
      {"sphere", sphere(24, 12), 11 * 24 + 2},
      {"cube", cube("", ""), 24},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    EXPECT_EQ(loadObjMesh(scratch.write("mesh.obj", c.obj).string()).positions.size(), c.vertices)
        << c.what;
  }
}

TEST(ObjMesh, CubeWithoutNormalsSendsNoReflectionBackIntoItself) {
  // A mirror cube alone on the stage is convex: rays it reflects leave it,
  // so the shader runs once per eye sample that hits it and no more.
  const ScratchDirectory scratch;
  const auto shaders = bindScene(scratch, R"(shader "m" "nq_rampReflection" (
      "roughness" 0.1, "samples" 4, "ramp" [ { "position" 0.5, "color" 1 1 1 } ]))");
  StageSettings stage;
  stage.object = "mesh";
  stage.objectFile = scratch.write("box.obj", cube("", "")).string();
  stage.ground = false;
  stage.secondSphere = false;
  TinyRender tiny;
  tiny.material = &shaders->material();
  tiny.objects = buildStage(stage);
  tiny.camera.position = {3.0f, 3.5f, 5.0f};
  tiny.camera.lookAt = {0.0f, 1.0f, 0.0f};
  const RenderResult result = tiny.run();
  const std::uint64_t eyeSamples = std::uint64_t{32} * 32;
  EXPECT_GT(result.stats.shaderCalls, eyeSamples / 8);
  EXPECT_LE(result.stats.shaderCalls, eyeSamples);
}

TEST(ObjMesh, RefusesWhatIsNotASmallRegularFileAtOnce) {
  const ScratchDirectory scratch;
  const std::filesystem::path fifo = scratch.path() / "fifo.obj";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path directory = scratch.path() / "directory.obj";
  std::filesystem::create_directory(directory);
  // Sparse: its size is past the limit without a byte written.
  const std::filesystem::path huge = scratch.write("huge.obj", "");
  std::filesystem::resize_file(huge, kLargestObjFileBytes + 1);
  const struct {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {directory, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {huge, "more than the limit of 256 MiB"},
  };
  for (const auto& c : cases) {
    try {
      loadObjMesh(c.path.string());
      ADD_FAILURE() << c.path << " was read";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace nqp::testing
