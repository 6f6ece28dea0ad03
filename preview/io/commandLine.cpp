/*
 * Declares nqpreview's options with CLI11, fills Options from argv and writes the long --help
 * text. Most options are bound straight to fields of Options, so the values there before parsing
 * are the defaults. Those that need another type are parsed into locals and copied over
 * afterwards. Checks on a single value are validators that run during the parse; checks that
 * compare options or look at files follow it. Usage errors end in exit code 2.
 */
#include "preview/io/commandLine.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "preview/io/image.h"
#include "preview/io/namedFile.h"
#include "preview/renderer/rampReflectionShader.h"
#include "preview/stage/environment.h"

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
      // A CLI11 validator accepts by returning an empty string; other text is the error message.
      return finiteNumber(text) ? std::string() : text + " is not a finite number";
    },
    "");

// Asks imageFormat, so that a name without a known format is refused during the parse instead of
// after a long render.
const CLI::Validator kImageFileName(
    [](std::string& path) {
      return imageFormat(path) ? std::string() : path + ": the name must end in .png or .exr";
    },
    "");

// A number as the help writes it: 0.7, not 0.699999988.
std::string number(float value) {
  char text[32];
  // "%g" keeps six significant digits and drops trailing zeros. The longest results, such as
  // -1.17549e-38, fit the buffer easily.
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

std::string point(Vec3 p) {
  return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}
// The form --camera and --look-at accept, such as 0,1,5, so a default shown in the help can be
// pasted back as an argument.
std::string optionValue(Vec3 p) { return number(p.x) + "," + number(p.y) + "," + number(p.z); }

// The world as --help describes it, from the constants the stage and the
// default camera are made of.
std::string worldConventions() {
  // A fresh CameraSettings, so the help shows the built-in defaults and not values from the
  // command line.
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

// The figures here are typed in, unlike those of worldConventions, so a changed limit or angle in
// the OBJ reader has to be changed here too.
constexpr const char* kMeshNotes = R"(
An OBJ file is read only if it is a regular file of at most 256 MiB. The
normals it gives are used; elsewhere a vertex is smoothed over the faces of
its smoothing group (s statements; s off or 0 is flat) or, in a file with no
s statement, across edges of at most 30 degrees, so that sharper ones stay
hard.

)";

// Which instance the object wears, the helpers, and the limits of a render.
std::string shadersAndLimits() {
  // As with the mesh notes, the helper names, the chain limit and the ray count are plain text
  // that must be kept in step by hand.
  return std::string("The object uses the last instance of ") + kRampReflectionName +
         R"( in the scene file, or
the one --shader names. Helper shaders for attached parameters, declared by
nqpreview itself: nqp_checker (scalar: "low", "high", "size") and nqp_noise
(color: "color1", "color2", "size"), both varying over world space.
The library's declaration is read from beside it (NAME.mi for NAME.so).
Limits: an attachment chain (an instance attached to one attached to ...) is
at most 64 deep.

A render is warned of on stderr, also with --quiet, when a pixel may cost
more than 10 million (1e+07) eye and reflection rays: spp times the rays
that one eye sample leads to if every reflection ray meets the material
again, down to the depth limit, so that the glossy samples of the levels
multiply.
)";
}

// Needs at least three elements. The vectors passed in start with three, and their options demand
// exactly three.
Vec3 toVec3(const std::vector<float>& v) { return {v[0], v[1], v[2]}; }

// Data read whole or mapped is read only from a regular file (namedFile.h),
// and the two images are two files; the exit code of a usage error, or
// nothing. The scene is read as a stream and may come from a pipe.
std::optional<int> refusedFiles(const Options& o) {
  // The library is checked on every run; the object and the environment join the list when they
  // name a file rather than something built in.
  std::vector<std::pair<const char*, std::string>> readWhole{
      {"--library", o.shading.library.string()}};
  if (isMeshFile(o.stage.object)) readWhole.emplace_back("--object", o.stage.object);
  if (isEnvironmentImage(o.environment)) readWhole.emplace_back("--env", o.environment);
  for (const auto& [option, path] : readWhole) {
    if (const auto kind = irregularFileKind(path)) {
      std::cerr << option << ": " << path << " is " << *kind << "; only a regular file is read\n";
      return 2;
    }
  }
  // An empty swatch means none was asked for. Two options naming one file would leave just one of
  // the pictures.
  if (!o.swatch.empty() && sameFile(o.output, o.swatch)) {
    std::cerr << "--swatch: " << o.swatch << " names the same file as --output\n";
    return 2;
  }
  return std::nullopt;
}

// CLI11 keeps a reference to storage and writes to it during the parse, so the vector must outlive
// that call. The comma splits one argument such as 1,2,3 into its coordinates, and both checks see
// each coordinate by itself. The range includes its ends, so 10000 passes.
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

std::optional<float> finiteNumber(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it cannot use, so "1.5x" leaves end short of the text's
  // end and is refused. An empty text would pass that comparison, hence its own test. "1e40"
  // overflows to infinity and fails the last one.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// options must not be null. It is filled while parsing goes on, so after an exit code it may be
// partly changed and should not be used.
std::optional<int> parseCommandLine(int argc, char** argv, Options* options) {
  CLI::App app{
      std::string("nqpreview: renders a preview of the ") + kRampReflectionName + " shader",
      "nqpreview"};
  app.footer(worldConventions() + kMeshNotes + shadersAndLimits());
  Options& o = *options;
  // Seeded with the current camera, so that copying the vectors back after the parse changes
  // nothing when the options are not given.
  std::vector<float> position{o.camera.position.x, o.camera.position.y, o.camera.position.z};
  std::vector<float> lookAt{o.camera.lookAt.x, o.camera.lookAt.y, o.camera.lookAt.z};
  std::string libraryPath = o.shading.library.string();
  std::string sceneFile;
  std::vector<std::string> includeDirectories;

  app.add_option("scene", sceneFile, "Scene file with the shader instance(s), in .mi syntax")
      ->required();
  // The pointer is kept for the exclusions of --serve below. capture_default_str records the value
  // the variable holds at this moment, for the help.
  CLI::Option* output =
      app.add_option("-o,--output", o.output,
                     "Image file: .png (8-bit sRGB) or .exr (linear float), in any letter case")
          ->check(kImageFileName)
          ->capture_default_str();
  app.add_option("--library", libraryPath, "Shader library to load")->capture_default_str();
  app.add_option("-I,--include-dir", includeDirectories,
                 "Directory searched by $include, after the including file's own");
  app.add_option("--shader", o.shading.material, "Shader instance the object uses");
  app.add_option("--object", o.stage.object, "sphere, torus, or an OBJ file")
      ->capture_default_str();
  // The leading "!" makes this a negative flag: giving it stores false, leaving it out keeps the
  // field's default.
  app.add_flag("!--no-ground", o.stage.ground, "Leave out the ground");
  app.add_flag("!--no-second-sphere", o.stage.secondSphere, "Leave out the second sphere");
  // Stored as text here; a color is not parsed at this point, and an image path is looked at in
  // refusedFiles.
  app.add_option("--env", o.environment,
                 "Environment: sky, a constant color R,G,B, or a latitude-longitude .exr image "
                 "of at most 16384 x 8192 pixels in all")
      ->capture_default_str();
  const CameraSettings defaultCamera;
  // The position options do not capture their defaults, so the text carries them. Its 1e4 repeats
  // kPositionBound and must change with it.
  addPositionOption(app, "--camera", position,
                    "Camera position (default " + optionValue(defaultCamera.position) +
                        "), coordinates within +-1e4");
  addPositionOption(app, "--look-at", lookAt,
                    "Point the camera looks at (default " + optionValue(defaultCamera.lookAt) +
                        "), coordinates within +-1e4");
  // The range stays clear of 0 and 180 degrees, where the tangent of half the angle is zero or
  // unbounded.
  app.add_option("--fov", o.camera.verticalFovDegrees, "Vertical field of view in degrees")
      ->check(kFinite)
      ->check(CLI::Range(1.0f, 179.0f))
      ->capture_default_str();
  // With both sides at their limit an image has 2^28 pixels, which still fits an int; its 8-bit
  // RGBA bytes come to 1 GiB.
  app.add_option("-W,--width", o.render.width, "Image width in pixels")
      ->check(CLI::Range(1, 16384))
      ->capture_default_str();
  app.add_option("-H,--height", o.render.height, "Image height in pixels")
      ->check(CLI::Range(1, 16384))
      ->capture_default_str();
  // At the largest image and this limit a render takes 2^44 eye samples, so a total needs a 64-bit
  // count.
  app.add_option("-s,--spp", o.render.samplesPerPixel, "Eye samples per pixel, stratified")
      ->check(CLI::Range(1, 65536))
      ->capture_default_str();
  app.add_option("-d,--depth", o.depth, "Reflection depth; deeper rays see the environment")
      ->check(CLI::Range(0, 64))
      ->capture_default_str();
  // Two names for one bool: the first stores true, the one marked "!" stores false.
  app.add_flag("--sample-falloff,!--no-sample-falloff", o.sampleFalloff,
               "Halve the glossy sample count at every reflection level (at least 1), the "
               "default; --no-sample-falloff grants every level the full count");
  app.add_option("-t,--threads", o.render.threads, "Rendering threads; 0: all cores")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  CLI::Option* swatch =
      app.add_option("--swatch", o.swatch, "Also write the ramp swatch to this .png or .exr file")
          ->check(kImageFileName);
  app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary");
  CLI::Option* bench =
      app.add_flag("--bench", o.bench,
                   "Measure rays per second and the shader's share of the time, at 1 thread and at "
                   "all threads; writes no image");
  // The exclusions look at whether an option was given, not at its value: -o with the default name
  // is still refused beside --serve, while the untouched default is not.
  CLI::Option* serve =
      app.add_flag("--serve", o.serve,
                   "Serve the live page, where the instance is edited in a browser and the ball "
                   "refines as it changes; prints its URL and serves until Ctrl-C")
          ->excludes(bench)
          ->excludes(output)
          ->excludes(swatch);
  // Giving --port without --serve is a usage error; its default value does not count as given.
  app.add_option("--port", o.port, "Port of --serve; 0: any free port")
      ->check(CLI::Range(0, 65535))
      ->needs(serve)
      ->capture_default_str();
  app.add_option("--bind", o.bind,
                 "Address --serve listens on instead of 127.0.0.1; anyone who can reach it and "
                 "knows the printed token can use the server")
      ->needs(serve);

  try {
    // Runs the validators and fills the bound variables. --help also leaves by an exception, one
    // for which app.exit prints the help and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help exits 0; every usage error exits 2, as the checks below do.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // From here the parse has succeeded, and the locals go into the fields whose types CLI11 was not
  // given directly.
  o.camera.position = toVec3(position);
  o.camera.lookAt = toVec3(lookAt);
  o.shading.sceneFile = sceneFile;
  o.shading.library = libraryPath;
  for (const std::string& directory : includeDirectories) {
    o.shading.includeDirectories.emplace_back(directory);
  }
  const Vec3 view = o.camera.lookAt - o.camera.position;
  // Compares the squared length, so points that nearly coincide are refused too: 1e-23 apart, the
  // square underflows to 0 in a float. There would be no direction to look along. At the other
  // end, the position bound keeps the sum near 1.2e9 at most, far from overflow.
  if (!(dot(view, view) > 0.0f)) {
    std::cerr << "nqpreview: --look-at must differ from --camera\n";
    return 2;
  }
  // Comes last because it needs the final paths; an empty result tells the caller to go ahead.
  return refusedFiles(o);
}

}  // namespace nqp
