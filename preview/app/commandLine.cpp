#include "preview/app/commandLine.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decl/fileText.h"
#include "preview/base/limits.h"
#include "preview/io/image.h"
#include "preview/io/mesh.h"
#include "preview/io/namedFile.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/stage/stageSetup.h"

namespace nqp {

namespace {

// Coordinates of positions go no farther out. Far from the stage a hit
// point's rounding outgrows the offset that lifts the rays leaving it off the
// surface: from about 1e5 out, shadow rays start below the ground and leave
// it speckled. 1e4 keeps a factor of ten from there (a float's spacing is
// 1/1024 at 1e4) and lets the camera stand ten times the ground's width away.
constexpr float kPositionBound = 1e4f;

// CLI11 reads "nan" and "inf" as numbers, and NaN passes every range check.
const CLI::Validator kFinite(
    [](std::string& text) {
      return finiteNumber(text) ? std::string() : text + " is not a finite number";
    },
    "");

const CLI::Validator kImageFileName(
    [](std::string& path) {
      return imageFormat(path) ? std::string() : path + ": the name must end in .png or .exr";
    },
    "");

// A number as the help writes it: 0.7, not 0.699999988.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

std::string point(Vec3 p) {
  return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}
std::string optionValue(Vec3 p) { return number(p.x) + "," + number(p.y) + "," + number(p.z); }

// The world as --help describes it, from the constants the stage and the
// default camera are made of.
std::string worldConventions() {
  const CameraSettings camera;
  return "\nThe world: y is up and the ground is the plane y = 0.\n"
         "Lengths are in scene units (read them as meters).\n"
         "The object stands at the origin: the sphere has radius " +
         number(kMainSphere.radius) + " and its centre at\n" + point(kMainSphere.center) +
         "; the torus rings the same centre in the x-y plane (radii " + number(kTorusMajorRadius) +
         " and\n" + number(kTorusMinorRadius) +
         "); an OBJ mesh is scaled so that the largest side of its bounding box is " +
         number(kObjectSize) +
         "\nand set on the ground over the origin. The second sphere (radius " +
         number(kSecondSphere.radius) + ") stands\nat " + point(kSecondSphere.center) +
         ". The sun shines from the direction " + point(kSunTowards) +
         ".\nThe default camera stands at " + point(camera.position) + " and looks at " +
         point(camera.lookAt) + " with a\nvertical field of view of " +
         number(camera.verticalFovDegrees) +
         " degrees; camera space has the camera at the\norigin looking along -z, with y up.\n";
}

std::string meshNotes() {
  return "\nAn OBJ file is read only if it is a regular file of at most " +
         std::to_string(kLargestObjFileBytes >> 20) + R"( MiB. The
normals it gives are used; elsewhere a vertex is smoothed over the faces of
its smoothing group (s statements; s off or 0 is flat) or, in a file with no
s statement, across edges of at most )" +
         number(kAutoSmoothDegrees) + R"( degrees, so that sharper ones stay
hard.

)";
}

// The rays per pixel warned of: "10 million (1e+07)".
std::string rayBound() {
  char text[48];
  std::snprintf(text, sizeof(text), "%g million (%.0e)", kMostRaysPerPixel * 1e-6,
                kMostRaysPerPixel);
  return text;
}

// Which instance the object wears, the helpers, and the limits of a render.
std::string shadersAndLimits() {
  return std::string("The object uses the last instance of ") + kRampReflectionName +
         R"( in the scene file, or
the one --shader names. Helper shaders for attached parameters, declared by
nqpreview itself: nqp_checker (scalar: "low", "high", "size") and nqp_noise
(color: "color1", "color2", "size"), both varying over world space.
The library's declaration is read from beside it (NAME.mi for NAME.so).
Limits: an attachment chain (an instance attached to one attached to ...) is
at most 64 deep.

A render is warned of on stderr, also with --quiet, when a pixel may cost
more than )" +
         rayBound() +
         R"( eye and reflection rays: spp times the rays
that one eye sample leads to if every reflection ray meets the material
again, down to the depth limit, so that the glossy samples of the levels
multiply.
)";
}

// The comma-separated fields of the text, without the spaces around them.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string field = text.substr(start, comma - start);
    const std::size_t first = field.find_first_not_of(' ');
    result.push_back(first == std::string::npos
                         ? std::string()
                         : field.substr(first, field.find_last_not_of(' ') - first + 1));
    if (comma == std::string::npos) return result;
    start = comma + 1;
  }
}

// Three finite numbers: a NaN or infinite channel would spread through the
// reflections into the image.
bool parseColor(const std::string& text, Rgba* color) {
  const std::vector<std::string> channels = fields(text);
  if (channels.size() != 3) return false;
  float* const targets[] = {&color->r, &color->g, &color->b};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::optional<float> value = finiteNumber(channels[c]);
    if (!value) return false;
    *targets[c] = *value;
  }
  return true;
}

// Text meant as a color rather than as a file: numbers, NaN and infinities
// among them, and what is written between them.
bool looksLikeColor(const std::string& text) {
  if (text.empty()) return false;
  for (const std::string& field : fields(text)) {
    char* end = nullptr;
    std::strtof(field.c_str(), &end);
    const bool number = !field.empty() && *end == '\0';
    if (!number && field.find_first_not_of("0123456789.+-eE ") != std::string::npos) return false;
  }
  return true;
}

Vec3 toVec3(const std::vector<float>& v) { return {v[0], v[1], v[2]}; }

// Data read whole or mapped is read only from a regular file
// (decl/fileText.h), an image replaces only a regular file
// (fileReplacement.h), and the two images are two files; the exit code of
// a usage error, or nothing. The scene is read as a stream and may come
// from a pipe.
std::optional<int> refusedFiles(const Options& o) {
  std::vector<std::pair<const char*, std::string>> readWhole{
      {"--library", o.shading.library.string()}};
  if (o.stage.objects.object == "mesh") {
    readWhole.emplace_back("--object", o.stage.objects.objectFile);
  }
  if (o.stage.environment.kind == "exr") {
    readWhole.emplace_back("--env", o.stage.environment.imageFile);
  }
  for (const auto& [option, path] : readWhole) {
    if (const auto kind = decl::irregularFileKind(path)) {
      std::cerr << option << ": " << path << " is " << *kind << "; only a regular file is read\n";
      return 2;
    }
  }
  // Only a render writes images: --bench and --serve write none.
  std::vector<std::pair<const char*, std::string>> written;
  if (!o.bench && !o.serve) {
    written.emplace_back("--output", o.output);
    if (!o.swatch.empty()) written.emplace_back("--swatch", o.swatch);
  }
  for (const auto& [option, path] : written) {
    if (const auto kind = decl::irregularFileKind(path)) {
      std::cerr << option << ": " << path << " is " << *kind
                << "; only a regular file is replaced\n";
      return 2;
    }
  }
  if (!o.swatch.empty() && sameFile(o.output, o.swatch)) {
    std::cerr << "--swatch: " << o.swatch << " names the same file as --output\n";
    return 2;
  }
  return std::nullopt;
}

void addPositionOption(CLI::App& app, const std::string& name, std::vector<float>& storage,
                       const std::string& description) {
  app.add_option(name, storage, description)
      ->expected(3)
      ->delimiter(',')
      ->type_name("X,Y,Z")
      ->check(kFinite)
      ->check(CLI::Range(-kPositionBound, kPositionBound));
}

}  // namespace

EnvironmentSettings environmentOption(const std::string& description) {
  EnvironmentSettings settings;
  if (description == "sky") return settings;
  if (looksLikeColor(description)) {
    if (!parseColor(description, &settings.color)) {
      throw std::runtime_error("--env: " + description +
                               " is not a color: a color is written R,G,B, three finite numbers");
    }
    settings.kind = "constant";
    return settings;
  }
  settings.kind = "exr";
  settings.imageFile = description;
  return settings;
}

StageSettings objectOption(const std::string& object, StageSettings settings) {
  settings.object = object == "sphere" || object == "torus" ? object : "mesh";
  settings.objectFile = settings.object == "mesh" ? object : "";
  return settings;
}

std::optional<float> finiteNumber(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> parseCommandLine(int argc, char** argv, Options* options) {
  CLI::App app{
      std::string("nqpreview: renders a preview of the ") + kRampReflectionName + " shader",
      "nqpreview"};
  app.footer(worldConventions() + meshNotes() + shadersAndLimits());
  Options& o = *options;
  CameraSettings& camera = o.stage.camera;
  RenderSettings& render = o.stage.render;
  std::vector<float> position{camera.position.x, camera.position.y, camera.position.z};
  std::vector<float> lookAt{camera.lookAt.x, camera.lookAt.y, camera.lookAt.z};
  std::string object =
      o.stage.objects.object == "mesh" ? o.stage.objects.objectFile : o.stage.objects.object;
  std::string environment = "sky";
  std::string libraryPath = o.shading.library.string();
  std::string sceneFile;
  std::vector<std::string> includeDirectories;

  app.add_option("scene", sceneFile, "Scene file with the shader instance(s), in .mi syntax")
      ->required();
  CLI::Option* output =
      app.add_option("-o,--output", o.output,
                     "Image file: .png (8-bit sRGB) or .exr (linear float), in any letter case")
          ->check(kImageFileName)
          ->capture_default_str();
  app.add_option("--library", libraryPath, "Shader library to load")->capture_default_str();
  app.add_option("-I,--include-dir", includeDirectories,
                 "Directory searched by $include, after the including file's own");
  app.add_option("--shader", o.shading.material, "Shader instance the object uses");
  app.add_option("--object", object, "sphere, torus, or an OBJ file")->capture_default_str();
  app.add_flag("!--no-ground", o.stage.objects.ground, "Leave out the ground");
  app.add_flag("!--no-second-sphere", o.stage.objects.secondSphere, "Leave out the second sphere");
  app.add_option("--env", environment,
                 "Environment: sky, a constant color R,G,B, or a latitude-longitude .exr image "
                 "of at most " +
                     std::to_string(kLargestEnvironmentWidth) + " x " +
                     std::to_string(kLargestEnvironmentHeight) + " pixels in all")
      ->capture_default_str();
  const CameraSettings defaultCamera;
  addPositionOption(app, "--camera", position,
                    "Camera position (default " + optionValue(defaultCamera.position) +
                        "), coordinates within +-1e4");
  addPositionOption(app, "--look-at", lookAt,
                    "Point the camera looks at (default " + optionValue(defaultCamera.lookAt) +
                        "), coordinates within +-1e4");
  app.add_option("--fov", camera.verticalFovDegrees, "Vertical field of view in degrees")
      ->check(kFinite)
      ->check(CLI::Range(1.0f, 179.0f))
      ->capture_default_str();
  app.add_option("-W,--width", render.width, "Image width in pixels")
      ->check(CLI::Range(1, kLargestImageSide))
      ->capture_default_str();
  app.add_option("-H,--height", render.height, "Image height in pixels")
      ->check(CLI::Range(1, kLargestImageSide))
      ->capture_default_str();
  app.add_option("-s,--spp", render.samplesPerPixel, "Eye samples per pixel, stratified")
      ->check(CLI::Range(1, kMostSamplesPerPixel))
      ->capture_default_str();
  app.add_option("-d,--depth", o.stage.depth, "Reflection depth; deeper rays see the environment")
      ->check(CLI::Range(0, kDeepestReflection))
      ->capture_default_str();
  app.add_flag("--sample-falloff,!--no-sample-falloff", o.stage.sampleFalloff,
               "Halve the glossy sample count at every reflection level (at least 1), the "
               "default; --no-sample-falloff grants every level the full count");
  app.add_option("-t,--threads", render.threads, "Rendering threads; 0: all cores")
      ->check(CLI::Range(0, kMostThreads))
      ->capture_default_str();
  CLI::Option* swatch =
      app.add_option("--swatch", o.swatch, "Also write the ramp swatch to this .png or .exr file")
          ->check(kImageFileName);
  app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary");
  CLI::Option* bench =
      app.add_flag("--bench", o.bench,
                   "Measure rays per second and the shader's share of the time, at 1 thread and at "
                   "all threads; writes no image");
  CLI::Option* serve =
      app.add_flag("--serve", o.serve,
                   "Serve the live page, where the instance is edited in a browser and the ball "
                   "refines as it changes; prints its URL and serves until Ctrl-C")
          ->excludes(bench)
          ->excludes(output)
          ->excludes(swatch);
  app.add_option("--port", o.port, "Port of --serve; 0: any free port")
      ->check(CLI::Range(0, 65535))
      ->needs(serve)
      ->capture_default_str();
  app.add_option("--bind", o.bind,
                 "Address --serve listens on instead of 127.0.0.1; anyone who can reach it and "
                 "knows the printed token can use the server")
      ->needs(serve);
  app.add_flag("--fresh", o.fresh,
               "Start --serve from the scene file, setting aside the session an earlier run kept "
               "for it (which it resumes otherwise, token and all)")
      ->needs(serve);
  app.add_option("--record-memory", o.recordMiB,
                 "Memory in MiB for the record of the last render's rays, which lets an edit of "
                 "shading values on the page be re-shaded instead of traced again; 0 keeps none")
      ->check(CLI::Range(std::size_t{0}, kMostRecordMiB))
      ->needs(serve)
      ->capture_default_str();
  // Added last: CLI11 runs the options' callbacks in the order they were
  // added, so --library is read before this one ends the parse, which needs
  // no scene.
  app.add_flag_callback(
      "--version", [] { throw CLI::CallForVersion(); },
      "Print nqpreview's version, the shader interface's and the version the library reports "
      "once loaded, and exit; 1 when the library cannot be loaded");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion&) {
    o.version = true;
    o.shading.library = libraryPath;
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    // --help exits 0; every usage error exits 2, as the checks below do.
    return app.exit(e) == 0 ? 0 : 2;
  }
  camera.position = toVec3(position);
  camera.lookAt = toVec3(lookAt);
  o.stage.objects = objectOption(object, o.stage.objects);
  o.shading.sceneFile = sceneFile;
  o.shading.library = libraryPath;
  for (const std::string& directory : includeDirectories) {
    o.shading.includeDirectories.emplace_back(directory);
  }
  const Vec3 view = camera.lookAt - camera.position;
  if (!(dot(view, view) > 0.0f)) {
    std::cerr << "nqpreview: --look-at must differ from --camera\n";
    return 2;
  }
  // A color that does not parse is a usage error, as any other value of an
  // option that no render can use; an image that does not read is not.
  try {
    o.stage.environment = environmentOption(environment);
  } catch (const std::runtime_error& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
  return refusedFiles(o);
}

}  // namespace nqp
