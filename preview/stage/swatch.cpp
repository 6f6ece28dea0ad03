#include "preview/stage/swatch.h"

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

}  // namespace

Image renderSwatch(const ShaderInstance& material, const Environment& environment, int width,
                   int bandHeight) {
  const RampReflectionMembers members = rampReflectionMembers(material);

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

  Image image(width, kInterpolationModes * bandHeight + (kInterpolationModes - 1) * kGap);
  for (int mode = 0; mode < kInterpolationModes; ++mode) {
    ShaderInstance band = material;
    setMember(band, members.rampOnly, 1);
    setMember(band, members.interpolation, mode);
    const int top = mode * (bandHeight + kGap);
    for (int x = 0; x < width; ++x) {
      const float s = width > 1 ? static_cast<float>(x) / static_cast<float>(width - 1) : 1.0f;
      Hit hit;
      hit.point = {0.0f, 0.0f, -1.0f};
      hit.normal = {std::sqrt(std::max(0.0f, 1.0f - s * s)), 0.0f, s};
      PreviewState state = hitState(path, hit, {0.0f, 0.0f, -1.0f}, miRAY_EYE);
      miColor result{0.0f, 0.0f, 0.0f, 0.0f};
      callShader(state, band, &result);
      // Opaque, so that the colors show as they are and not the brightness alpha.
      const Rgba color{result.r, result.g, result.b, 1.0f};
      for (int y = top; y < top + bandHeight; ++y) image.at(x, y) = color;
    }
  }
  return image;
}

}  // namespace nqp
