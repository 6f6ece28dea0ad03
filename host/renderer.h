// The renderer's side of the shader interface: its records, the seven
// functions a shader may call, and the few members of the render state that
// the shader reads. This is the only file that knows the renderer's layouts;
// binding to another build of the renderer means editing this file alone.
//
// Hosts (the renderer, the scripted test host, the preview renderer) define
// the seven functions; the shader library leaves them undefined so that they
// resolve against the host when it loads the library.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t miBoolean;  // 0 false, 1 true
typedef int32_t miInteger;
typedef uint32_t miUint;
typedef float miScalar;

struct miColor {
  miScalar r, g, b, a;
};

struct miVector {
  miScalar x, y, z;
};

// The current shader record. A non-zero ghost offset means that some
// parameters of the instance are attached to other shaders; the tag of a
// parameter lies at (parameter address + ghost offset).
struct miFunction {
  miInteger ghost_offs;
};

// Ray types: those the shader declines (light, shadow, displacement), and
// the eye and reflection rays that hosts trace.
enum : miInteger {
  miRAY_EYE = 0,
  miRAY_REFLECT = 2,
  miRAY_LIGHT = 4,
  miRAY_SHADOW = 5,
  miRAY_DISPLACE = 16,
};

// The render state of the current intersection. Only the members below are
// part of the interface; the normal is the member directly after the point.
// A host may embed this record at the start of a larger one of its own.
struct miState {
  miInteger type;      // ray type
  miFunction* shader;  // current shader record
  miVector point;      // intersection point, in the renderer's space
  miVector normal;     // shading normal, in the renderer's space
};

// Returns a pointer to the current value of an attached parameter, laid out
// like the parameter itself.
void* mi_phen_eval(miState* state, const void* parameter);
void mi_point_to_camera(miState* state, miVector* out, const miVector* point);
void mi_vector_to_camera(miState* state, miVector* out, const miVector* vector);
void mi_reflection_dir(miVector* direction, miState* state);
// Called repeatedly with the same shininess, it yields a new direction each time.
void mi_reflection_dir_glossy(miVector* direction, miState* state, miScalar shininess);
miBoolean mi_trace_reflection(miColor* result, miState* state, const miVector* direction);
// True while one more sample is to be taken. The count is read through its
// address after every call, as the renderer may lower it.
miBoolean mi_sample(double* sample, miInteger* instance, miState* state, miUint dimension,
                    miUint* count);

}  // extern "C"

// The type of a shader's entry point: it writes its result, laid out as the
// declared return type, for the state from its parameter block. A host calls
// an entry point through the type it is defined with, block type and all,
// since a call through any other function type is undefined.
template <typename Params, typename Result = miColor>
using miShaderFunction = miBoolean (*)(Result* result, miState* state, Params* params);

// Accessors for the members of the render state that the shader reads.
inline miInteger rayType(const miState* state) { return state->type; }
inline miInteger ghostOffset(const miState* state) { return state->shader->ghost_offs; }
inline const miVector* intersectionPoint(const miState* state) { return &state->point; }
inline const miVector* shadingNormal(const miState* state) { return &state->normal; }

// The renderer's evaluation rule: a parameter whose ghost tag is set is
// attached to another shader and its value comes from mi_phen_eval; any
// other is read from the parameter block. The ghost offset is read afresh
// every time, since an attached shader may run in between.
template <typename T>
inline const T* parameterValue(miState* state, const T* parameter) {
  const miInteger offset = ghostOffset(state);
  if (offset != 0) {
    const auto* tag =
        reinterpret_cast<const miInteger*>(reinterpret_cast<const char*>(parameter) + offset);
    if (*tag != 0) return static_cast<const T*>(mi_phen_eval(state, parameter));
  }
  return parameter;
}
