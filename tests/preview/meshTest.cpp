// OBJ meshes as nqpreview reads them: normals where the file gives none
// follow its smoothing groups or, without any, keep edges sharper than the
// auto-smooth angle hard; what is not a small regular file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "preview/io/mesh.h"
#include "preview/stage/shapes.h"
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
      {"cube in a smoothing group that is no number, which is off", cube("s foo\n", ""), flat,
       0.0f},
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

const char* const kTriangleVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// A mesh whose points are floats but whose height is not: fitted, its points
// are finite and it stands 2 high on y = 0.
TEST(ObjMesh, AMeshTallerThanTheLargestFloatIsFittedOntoTheStage) {
  const ScratchDirectory scratch;
  Mesh mesh = loadObjMesh(
      scratch.write("tall.obj", "v 0 -3e38 0\nv 0 3e38 0\nv 1e38 0 -1e38\nf 1 2 3\n").string());
  fitOntoStage(mesh, 2.0f);
  float lowest = mesh.positions.front().y;
  float highest = lowest;
  for (const Vec3& p : mesh.positions) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
        << p.x << " " << p.y << " " << p.z;
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_EQ(lowest, 0.0f);
  EXPECT_FLOAT_EQ(highest, 2.0f);
}

// A number of 400 digits, which tinyobjloader sums past the largest double.
std::string manyDigits(const std::string& exponent) {
  return "1" + std::string(399, '0') + exponent;
}

// Comment lines ending in "\r\n", one of them astride the first MiB of the
// file, the piece the reader takes at a time.
std::string commentsAstrideAMiB() {
  const std::size_t lastOfTheMiB = (std::size_t{1} << 20) - 1;
  std::string text;
  while (text.size() + 1002 < lastOfTheMiB) text += "#" + std::string(999, 'x') + "\r\n";
  return text + "#" + std::string(lastOfTheMiB - text.size() - 1, 'x') + "\r\n";
}

// A fault in the file is refused at its line and column, whatever its line
// ends; an index that no vertex or normal of the file answers among them,
// however large.
TEST(ObjMesh, FaultsAreRefusedAtTheirLineAndColumn) {
  const std::string v = kTriangleVertices;
  const std::string comments = commentsAstrideAMiB();
  const std::string afterComments =
      std::to_string(std::count(comments.begin(), comments.end(), '\n') + 4);
  const std::string vertexInfinite =
      ": cannot read the mesh: vertex 1 has a coordinate that reads as infinite or NaN: write "
      "its numbers with fewer digits";
  const struct {
    std::string obj;
    std::string fault;  // after "PATH"
  } cases[] = {
      {v + "f 1 2 99999999999999999999\n",
       ":4:7: a face refers to vertex 99999999999999999999, which the file does not have (it has "
       "3 vertices)"},
      {v + "f 1 2 4\n",
       ":4:7: a face refers to vertex 4, which the file does not have (it has 3 vertices)"},
      {"f 1 2 4\n" + v,
       ":1:7: a face refers to vertex 4, which the file does not have (it has 3 vertices)"},
      {"v\n" + v + "f 1 2 4\n",
       ":5:7: a face refers to vertex 4, which the file does not have (it has 3 vertices)"},
      {v + "f -1 -2 -4\n", ":4:9: a face refers to vertex -4, but only 3 come before it"},
      {"f -1 -2 -3\n" + v, ":1:3: a face refers to vertex -1, but only 0 come before it"},
      {v + "f 1 -99999999999999999999 3\n",
       ":4:5: a face refers to vertex -99999999999999999999, but only 3 come before it"},
      {v + "f 0 1 2\n", ":4:3: face indices start at 1, not 0"},
      {v + "vn 0 0 1\nf 1//1 2//2 3//1\n",
       ":5:11: a face refers to normal 2, which the file does not have (it has 1 normal)"},
      {v + "f 1/1/99999999999999999999 2 3\n",
       ":4:7: a face refers to normal 99999999999999999999, which the file does not have (it has 0 "
       "normals)"},
      {v + "f 1 2 x\n",
       ":4:7: a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"x\""},
      {v + "f 1 2 3.5\n",
       ":4:7: a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not "
       "\"3.5\""},
      {v + "f 1/ 2 3\n",
       ":4:5: a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"\""},
      {v + "vn 0 0 1\nvn 0 1 0\nf 1// 2 3\n",
       ":6:6: a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"\""},
      {v + "f 1 2 3 # a comment\n",
       ":4:9: a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"#\""},
      {"v 1 2 abc\n", ":1:7: abc is not a number"},
      {"v 1.5x 2 3\n", ":1:3: 1.5x is not a number"},
      {"v nan 0 0\n", ":1:3: nan is not a number"},
      {"v 1 2 1e39\n", ":1:7: 1e39 is beyond what a 32-bit float holds"},
      {"vn 0 0 1e39\n", ":1:8: 1e39 is beyond what a 32-bit float holds"},
      // In range, but read as infinite or NaN.
      {"v 0 0 3.4028235677973366e38\n", vertexInfinite},
      {"v 0 " + manyDigits("e-399") + " 0\n", vertexInfinite},
      {"v 0 " + manyDigits("e-470") + " 0\n", vertexInfinite},
      {"vn 0 0 1\nvn " + manyDigits("e-399") + " 0 0\n",
       ": cannot read the mesh: normal 2 has a coordinate that reads as infinite or NaN: write its "
       "numbers with fewer digits"},
      {"v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 9\r\n",
       ":4:7: a face refers to vertex 9, which the file does not have (it has 3 vertices)"},
      {"v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 9\r",
       ":4:7: a face refers to vertex 9, which the file does not have (it has 3 vertices)"},
      {comments + "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 9\r\n",
       ":" + afterComments +
           ":7: a face refers to vertex 9, which the file does not have (it has 3 vertices)"},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const std::string path = scratch.write("mesh.obj", c.obj).string();
    try {
      loadObjMesh(path);
      ADD_FAILURE() << c.obj << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path + c.fault) << c.obj;
    }
  }
}

// One polygon of n corners around the unit circle.
std::string polygon(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " 0\n";
  }
  text += "f";
  for (int i = 1; i <= n; ++i) text += " " + std::to_string(i);
  return text + "\n";
}

// What the file holds besides a mesh is passed over; a face may come before
// the vertices it names, and count back from the last one read.
TEST(ObjMesh, ReadsEveryFormOfAFaceAndPassesOverTheRest) {
  const std::string v = kTriangleVertices;
  const struct {
    const char* what;
    std::string obj;
    std::size_t triangles;
  } cases[] = {
      {"plain", v + "f 1 2 3\n", 1},
      {"faces before their vertices", "f 1 2 3\n" + v, 1},
      {"counted back", v + "f -3 -2 -1\n", 1},
      {"with texture coordinates and normals",
       v + "vt 0 0\nvt 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/1/1\nf 1/1 2/2 3/2\nf 1//1 2//1 3//1\n", 3},
      {"a weight and a vertex color after the coordinates",
       "v 0 0 0 1\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0\nf 1 2 3\n", 1},
      {"groups, objects, materials, lines, points, tags and comments",
       "# a comment\nmtllib none.mtl\no thing\ng part\n" + v +
           "usemtl red\nl 1 2\np 3\nt crease 2/1/0 1 2 0.5\n\n   f 1 2 3\n",
       1},
      {"a face of two corners among them", v + "f 1 2\nf 1 2 3\n", 1},
      {"a pentagon", "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 3 0\nv -1 1 0\nf 1 2 3 4 5\n", 3},
      {"a polygon of more corners than a byte counts", polygon(300), 298},
      {"no line end at the end", v + "f 1 2 3", 1},
  };
  for (const auto& c : cases) {
    const ScratchDirectory scratch;
    const Mesh mesh = loadObjMesh(scratch.write("mesh.obj", c.obj).string());
    EXPECT_EQ(mesh.indices.size(), 3 * c.triangles) << c.what;
  }
}

// A coordinate left out is 0, as tinyobjloader reads it: a file of two
// coordinates a vertex lies in the plane z = 0.
TEST(ObjMesh, AVertexOfTwoCoordinatesLiesInThePlaneZ0) {
  const ScratchDirectory scratch;
  const Mesh mesh =
      loadObjMesh(scratch.write("mesh.obj", "v 0 5\nv 1 5 \nv 0 6\nf 1 2 3\n").string());
  ASSERT_EQ(mesh.positions.size(), 3u);
  for (const Vec3& p : mesh.positions) EXPECT_EQ(p.z, 0.0f) << p.x << " " << p.y;
}

// The most resident memory the process takes while it loads the file, above
// what it held before.
long loadingPeakKiB(const std::string& path) {
  const auto statusKiB = [](const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = statusKiB("VmRSS:");
  loadObjMesh(path);
  return statusKiB("VmHWM:") - before;
}

// A tag declares how many numbers it has; tinyobjloader would make room for
// as many (up to 8192 of each of three kinds) whatever the line holds, and
// keep every tag, about 300 KiB for each line of 24 bytes. Tags take no part
// in a mesh: a file of them costs what its mesh does.
TEST(ObjMesh, TagsTakeNoMemory) {
  std::string obj = kTriangleVertices;
  for (int i = 0; i < 1000; ++i) obj += "t crease 8192/8192/8192\n";
  obj += "f 1 2 3\n";
  const ScratchDirectory scratch;
  EXPECT_LT(loadingPeakKiB(scratch.write("tags.obj", obj).string()), 64 * 1024);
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
