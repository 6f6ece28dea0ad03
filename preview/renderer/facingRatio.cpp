/*
 * Fills a table with one facing ratio per pixel by shooting a single ray through each pixel and
 * calling the shader at the hit. Rows are shared out among TBB threads, and each pixel writes only
 * its own element, so the table needs no lock.
 */
#include "preview/renderer/facingRatio.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>

#include "preview/renderer/renderState.h"
#include "preview/renderer/taskHandOver.h"

namespace nqp {

const char* const kIdentityRampInstance =
    "shader \"facing ratio\" \"nq_rampReflection\" (\n"
    "    \"interpolation\" 1,\n"
    "    \"rampOnly\" on,\n"
    "    \"ramp\" [\n"
    "        { \"position\" 0, \"color\" 0 0 0 },\n"
    "        { \"position\" 1, \"color\" 1 1 1 }\n"
    "    ]\n"
    ")\n";

namespace {

float facingRatioAt(const RenderContext& context, const ShaderInstance& identity, int x, int y) {
  // The half moves the ray from the pixel's corner to its centre: pixel 3 is sampled at 3.5.
  const Vec3 direction =
      context.camera->rayDirection(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
  Hit hit;
  if (!context.stage->intersect(context.camera->position(), direction, 0.0f, &hit) ||
      !hit.object->wearsShader) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  Sampler sampler(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0);
  ShadingStats stats;
  const PathContext path{context, sampler, stats};
  PreviewState state = hitState(path, hit, direction, miRAY_EYE);
  miColor result{0.0f, 0.0f, 0.0f, 0.0f};
  // A failed shader call is marked NaN too, like a miss.
  if (!callShader(state, identity, &result)) return std::numeric_limits<float>::quiet_NaN();
  // The ramp runs from black to white, so one channel is enough.
  return result.r;
}

}  // namespace

FacingRatios facingRatios(const RenderContext& context, const ShaderInstance& identity, int width,
                          int height) {
  // Changes go to a copy, leaving the caller's material and timing as they were.
  RenderContext probe = context;
  probe.material = &identity;
  probe.timeShaders = false;
  FacingRatios facing{
      width, height,
      std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  TaskHandOver handOver;
  tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& rows) {
    handOver.taken();
    for (int y = rows.begin(); y != rows.end(); ++y) {
      for (int x = 0; x < width; ++x) {
        // Row by row: at width 640, pixel x = 3, y = 2 is element 1283.
        facing.ratios[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)] = facingRatioAt(probe, identity, x, y);
      }
    }
    handOver.done();
  });
  handOver.joined();
  return facing;
}

}  // namespace nqp
