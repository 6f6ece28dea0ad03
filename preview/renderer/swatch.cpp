#include "preview/renderer/swatch.h"

#include <cmath>
#include <cstring>

#include "preview/renderer/rampReflectionShader.h"

namespace nqp {

namespace {

constexpr int kGap = 2;  // transparent rows between bands

// Sets a 32-bit member of the block and detaches it.
void setMember(ShaderInstance& instance, std::size_t offset, miInteger value) {
  auto* block = static_cast<char*>(instance.block.data());
  std::memcpy(block + offset, &value, sizeof(value));
  if (instance.block.ghostOffset() != 0) {
    const miInteger untagged = 0;
    std::memcpy(block + offset + instance.block.ghostOffset(), &untagged, sizeof(untagged));
  }
}

// The rampOnly result of the instance across the facing ratio, from 0 at the
// left to 1 at the right, opaque, so that the colors show as they are and
// not the brightness alpha.
std::vector<Rgba> rampRow(const ShaderInstance& rampOnly, const Environment& environment,
                          int width) {
  // The camera at the origin looks along -z at the point (0, 0, -1); a
  // normal turned by acos(s) from the view has the facing ratio s.
  const Camera camera(CameraSettings{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 30.0f}, width, width);
  RenderContext context;
  context.camera = &camera;
  context.environment = &environment;
  context.maxDepth = 0;
  ShadingStats stats;
  Sampler sampler(0, 0, 0);
  const PathContext path{context, sampler, stats};

  std::vector<Rgba> row(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const float s = width > 1 ? static_cast<float>(x) / static_cast<float>(width - 1) : 1.0f;
    Hit hit;
    hit.point = {0.0f, 0.0f, -1.0f};
    hit.normal = {std::sqrt(std::max(0.0f, 1.0f - s * s)), 0.0f, s};
    PreviewState state = hitState(path, hit, {0.0f, 0.0f, -1.0f}, miRAY_EYE);
    miColor result{0.0f, 0.0f, 0.0f, 0.0f};
    callShader(state, rampOnly, &result);
    row[static_cast<std::size_t>(x)] = {result.r, result.g, result.b, 1.0f};
  }
  return row;
}

}  // namespace

Image renderSwatch(const ShaderInstance& material, const Environment& environment, int width,
                   int bandHeight) {
  const RampReflectionMembers members = rampReflectionMembers(material.declaration, material.name);
  Image image(width, kInterpolationModes * bandHeight + (kInterpolationModes - 1) * kGap);
  for (int mode = 0; mode < kInterpolationModes; ++mode) {
    ShaderInstance band = material;
    setMember(band, members.rampOnly, 1);
    setMember(band, members.interpolation, mode);
    const std::vector<Rgba> row = rampRow(band, environment, width);
    const int top = mode * (bandHeight + kGap);
    for (int y = top; y < top + bandHeight; ++y) {
      for (int x = 0; x < width; ++x) image.at(x, y) = row[static_cast<std::size_t>(x)];
    }
  }
  return image;
}

Image renderRamp(const ShaderInstance& material, const Environment& environment, int width) {
  ShaderInstance rampOnly = material;
  setMember(rampOnly, rampReflectionMembers(material.declaration, material.name).rampOnly, 1);
  Image image(width, 1);
  image.pixels = rampRow(rampOnly, environment, width);
  return image;
}

}  // namespace nqp
