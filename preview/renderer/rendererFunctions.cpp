// The seven renderer functions, exported by nqpreview so that the shader
// library's undefined symbols resolve against them when it is loaded.
#include <cstring>

#include "host/renderer.h"
#include "preview/renderer/renderState.h"
#include "preview/renderer/sampleFalloff.h"
#include "preview/renderer/tileTracer.h"
#include "preview/stage/reflectionDirections.h"

#define NQP_RENDERER_FUNCTION extern "C" __attribute__((visibility("default")))

using namespace nqp;

namespace {

// Hammersley points: the count is known up front, so the i-th of n is
// spread evenly in the first dimension and by bit reversal in the second.
double radicalInverse(miUint i) {
  // Swaps halves, bytes, nibbles, pairs and single bits in turn, which reverses all 32 bits. The
  // scaling by 2^-32 then reads them as a fraction in [0, 1): 1 gives 0.5, 2 gives 0.25 and 3
  // gives 0.75.
  i = (i << 16u) | (i >> 16u);
  i = ((i & 0x00ff00ffu) << 8u) | ((i & 0xff00ff00u) >> 8u);
  i = ((i & 0x0f0f0f0fu) << 4u) | ((i & 0xf0f0f0f0u) >> 4u);
  i = ((i & 0x33333333u) << 2u) | ((i & 0xccccccccu) >> 2u);
  i = ((i & 0x55555555u) << 1u) | ((i & 0xaaaaaaaau) >> 1u);
  return static_cast<double>(i) * 0x1p-32;
}

}  // namespace

NQP_RENDERER_FUNCTION void* mi_phen_eval(miState* state, const void* parameter) {
  PreviewState* preview = previewState(state);
  const ShaderInstance* attached = preview->instance->attachedAt(parameter);
  // Only attached parameters carry a tag; any other is its own value.
  if (attached == nullptr) return const_cast<void*>(parameter);
  // The shader writes to a local buffer, since it may itself evaluate attached parameters on this
  // state and so overwrite phenValue. The zeros stand for whatever part of the value it does not
  // write.
  unsigned char value[sizeof(preview->phenValue)] = {};
  callShader(*preview, *attached, value);
  std::memcpy(preview->phenValue, value, sizeof(value));
  return preview->phenValue;
}

NQP_RENDERER_FUNCTION void mi_point_to_camera(miState* state, miVector* out,
                                              const miVector* point) {
  *out = toMi(previewState(state)->path->render.camera->pointToCamera(fromMi(*point)));
}

NQP_RENDERER_FUNCTION void mi_vector_to_camera(miState* state, miVector* out,
                                               const miVector* vector) {
  *out = toMi(previewState(state)->path->render.camera->vectorToCamera(fromMi(*vector)));
}

NQP_RENDERER_FUNCTION void mi_reflection_dir(miVector* direction, miState* state) {
  PreviewState* preview = previewState(state);
  const SurfacePoint& surface = preview->surface;
  preview->made = mirrorDirection(surface.incoming, surface.normal, surface.geometricNormal);
  preview->madeKind = DirectionKind::kMirror;
  *direction = toMi(preview->made);
}

NQP_RENDERER_FUNCTION void mi_reflection_dir_glossy(miVector* direction, miState* state,
                                                    miScalar shininess) {
  PreviewState* preview = previewState(state);
  const PathContext& path = *preview->path;
  preview->made = path.tracer.glossyDirection(path, preview->surface, shininess);
  preview->madeKind = DirectionKind::kGlossy;
  *direction = toMi(preview->made);
}

NQP_RENDERER_FUNCTION miBoolean mi_trace_reflection(miColor* result, miState* state,
                                                    const miVector* direction) {
  PreviewState* preview = previewState(state);
  const PathContext& path = *preview->path;
  const Vec3 asked = fromMi(*direction);
  // At the depth limit no ray is traced: the result is the environment's radiance along the
  // direction, and the 0 returned tells the shader so.
  if (path.depth >= path.render.maxDepth) {
    *result = toMi(path.render.environment->radiance(normalize(asked)));
    return 0;
  }
  const PathContext reflection = path.reflection();
  // The kind holds only when the shader passes on, bit for bit, the direction made last at this
  // hit. One it has altered, or made itself, counts as kOther.
  const DirectionKind kind =
      sameBits(asked, preview->made) ? preview->madeKind : DirectionKind::kOther;
  const auto trace = [&] {
    *result = toMi(path.tracer.traceReflection(reflection, preview->surface, asked, kind));
  };
  if (path.render.timeShaders) {
    // Added up, since one shader call may trace many rays; callShader() takes the sum off the
    // shader's time.
    preview->tracedNanoseconds += nanosecondsTaken(trace);
  } else {
    trace();
  }
  return 1;
}

NQP_RENDERER_FUNCTION miBoolean mi_sample(double* sample, miInteger* instance, miState* state,
                                          miUint dimension, miUint* count) {
  const PathContext& path = *previewState(state)->path;
  // Lowered on the first call only, as the new count is written back to the caller and lowering it
  // each time would shrink it again and again. At depth 2, a count of 16 becomes 4.
  if (*instance == 0 && path.render.sampleFalloff) *count = loweredCount(*count, path.depth);
  const auto i = static_cast<miUint>(*instance);
  // Ends the caller's loop, with its instance left at the count.
  if (i >= *count) return 0;
  for (miUint k = 0; k < dimension; ++k) {
    // The first dimension takes the middle of each of the equal strata: 0.125, 0.375, 0.625 and
    // 0.875 for a count of 4. Dimensions past the second stay at 0.5.
    sample[k] = k == 0 ? (i + 0.5) / *count : k == 1 ? radicalInverse(i) : 0.5;
  }
  ++*instance;
  return 1;
}
