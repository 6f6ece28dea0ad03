// The cost of reading OBJ meshes: the time of loadObjMesh() and the memory
// it takes at its peak, against the file's size, for single polygons of many
// vertices (convex, and a concave star) and for finely tessellated spheres
// of triangles and of quads, with and without normals, the largest of them 8
// million triangles in quads near the file size limit. Each case is read in
// a child process of its own, so that its peak is its own.
//
//   nq_mesh_bench            every case
//   nq_mesh_bench --brief    small cases only (a check that the benchmark runs)
//   nq_mesh_bench SIDES      polygons of at most SIDES vertices (a quadratic
//                            triangulation takes minutes at a million)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sphereObj.h"
#include "preview/io/mesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Case {
  std::string what;
  std::function<void(const std::filesystem::path&)> write;
};

// One polygon of n vertices around a circle; a star's radius alternates.
void writePolygon(const std::filesystem::path& path, int n, bool star) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error(path.string() + ": cannot write");
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * kPi * i / n;
    const double radius = star && i % 2 == 1 ? 0.5 : 1.0;
    std::fprintf(file, "v %.9g %.9g 0\n", radius * std::cos(angle), radius * std::sin(angle));
  }
  std::fputs("f", file);
  for (int i = 1; i <= n; ++i) std::fprintf(file, " %d", i);
  std::fputs("\n", file);
  if (std::fclose(file) != 0) throw std::runtime_error(path.string() + ": cannot write");
}

// The resident memory now, in bytes.
long residentBytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Reads the file in this process and prints a line of the table.
void measure(const Case& c, const std::filesystem::path& path) {
  const long before = residentBytes();
  const auto start = std::chrono::steady_clock::now();
  const nqp::Mesh mesh = nqp::loadObjMesh(path.string());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0 - static_cast<double>(before);
  const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
  std::printf("| %s | %zu | %.1f | %.3f | %.0f | %.1f |\n", c.what.c_str(), mesh.indices.size() / 3,
              fileBytes / (1 << 20), seconds, peak / (1 << 20), peak / fileBytes);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
  const long mostSides = argc > 1 && !brief ? std::atol(argv[1]) : 1000000;
  std::vector<Case> cases;
  const std::vector<int> polygonSides =
      brief ? std::vector<int>{1000} : std::vector<int>{1000, 10000, 100000, 1000000};
  for (const int n : polygonSides) {
    if (n > mostSides) continue;
    cases.push_back({"convex polygon of " + std::to_string(n) + " vertices",
                     [n](const std::filesystem::path& p) { writePolygon(p, n, false); }});
    cases.push_back({"star polygon of " + std::to_string(n) + " vertices",
                     [n](const std::filesystem::path& p) { writePolygon(p, n, true); }});
  }
  const int rings = brief ? 20 : 1000;
  const std::string sphere = "sphere of " + std::to_string(rings) + " rings, ";
  cases.push_back({sphere + "triangles with normals", [rings](const std::filesystem::path& p) {
                     bench::writeSphereObj(p, {rings, rings, false, true});
                   }});
  cases.push_back({sphere + "triangles without normals", [rings](const std::filesystem::path& p) {
                     bench::writeSphereObj(p, {rings, rings, false, false});
                   }});
  cases.push_back({sphere + "quads without normals", [rings](const std::filesystem::path& p) {
                     bench::writeSphereObj(p, {rings, rings, true, false});
                   }});
  if (!brief) {
    cases.push_back(
        {"sphere of 2000 rings, quads without normals", [](const std::filesystem::path& p) {
           bench::writeSphereObj(p, {2000, 2000, true, false});
         }});
  }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nq_mesh_bench." + std::to_string(getpid()));
  std::filesystem::create_directory(folder);
  std::printf("| Mesh | Triangles | File (MiB) | Time (s) | Peak memory (MiB) | × file |\n");
  std::printf("|---|--:|--:|--:|--:|--:|\n");
  int failures = 0;
  for (const Case& c : cases) {
    const std::filesystem::path path = folder / "mesh.obj";
    c.write(path);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      try {
        measure(c, path);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", c.what.c_str(), e.what());
        std::_Exit(1);
      }
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
