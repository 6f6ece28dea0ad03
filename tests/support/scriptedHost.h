// A scripted stand-in for the renderer. The executable that links it defines
// and exports the renderer's seven functions, loads the real
// nq_rampReflection.so with dlopen and calls its entry points the way a
// renderer does. Each call of the shader runs against a Script that says what
// every renderer function answers and records every call it receives.
//
// The current script is per thread, so calls may run on many threads at once,
// each with its own script, and a call may be nested inside another on the
// same thread (from Script::onTrace) with a script of its own.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "host/renderer.h"
#include "shader/rampReflectionParams.h"

namespace scripted {

// The shader library as loaded, resolved by name. Loaded once per process.
struct ShaderLibrary {
  const char* path;
  miShaderFunction<nq_rampReflection_params> entry;
  miInteger (*version)();
};
const ShaderLibrary& shaderLibrary();

// The renderer functions, as recorded.
enum class Fn {
  phen_eval,
  point_to_camera,
  vector_to_camera,
  reflection_dir,
  reflection_dir_glossy,
  trace_reflection,
  sample,
};
constexpr std::size_t kFunctionCount = static_cast<std::size_t>(Fn::sample) + 1;
const char* name(Fn fn);

// One call that the shader made, with its arguments. Members that the
// function does not take keep their defaults.
struct Call {
  Fn fn;
  miState* state = nullptr;
  const void* parameter = nullptr;      // phen_eval: the parameter's address
  const miVector* input = nullptr;      // *_to_camera: the vector's address
  miVector inputValue{};                //   and its value at the call
  miVector* output = nullptr;           // *_to_camera, reflection_dir*: where the answer goes
  miScalar shininess = 0.0f;            // reflection_dir_glossy
  miColor* traceResult = nullptr;       // trace_reflection: where the color goes
  const miVector* direction = nullptr;  // trace_reflection: the direction's address
  miVector directionValue{};            //   and its value at the call
  double* sampleValues = nullptr;       // sample: the two values the sampler fills
  miInteger* instance = nullptr;        //   the instance counter's address
  miInteger instanceValue = 0;          //   and its value at the call
  miUint dimension = 0;                 //   the dimension
  miUint* count = nullptr;              //   the count's address
  miUint countValue = 0;                //   and its value at the call
};

// The same function with the same arguments, compared bit for bit: the
// values passed and the addresses inside the state or the block. The
// addresses of the shader's own local records are left out, since they
// differ from build to build.
bool sameCall(const Call& a, const Call& b);

// What the renderer functions answer during one shader call, and what they
// were asked. Hooks receive the 0-based index of the call among the calls to
// the same function.
struct Script {
  miVector cameraPoint{0.0f, 0.0f, -2.0f};  // answer of mi_point_to_camera
  miVector cameraNormal{0.0f, 0.0f, 1.0f};  // answer of mi_vector_to_camera
  miVector mirrorDirection{0.0f, 0.0f, 1.0f};
  // Answers of mi_reflection_dir_glossy, call by call, cycling; (0, 0, 1) when empty.
  std::vector<miVector> glossyDirections;
  // Colors that mi_trace_reflection writes, call by call, cycling; (0, 0, 0, 0) when empty.
  std::vector<miColor> traced;
  miBoolean traceAnswer = 1;
  // Decides whether mi_sample grants one more sample; it may change the count
  // through its address. Unset: grants while the call index is below *count.
  std::function<miBoolean(unsigned call, miUint* count)> sampler;
  // Runs inside mi_trace_reflection after the scripted color is written; it
  // may call the shader again (nested) or overwrite the color.
  std::function<void(unsigned call, miColor* result, miState* state, const miVector* direction)>
      onTrace;
  // Runs inside mi_phen_eval before the value is served; it may, say, change
  // the shader record's ghost offset.
  std::function<void(unsigned call, miState* state, const void* parameter)> onPhenEval;

  std::vector<Call> calls;  // every renderer call of this shader call, in order
  // Calls so far to each function, indexed by Fn; kept beside `calls` so that
  // recording a call costs the same however many came before it.
  std::array<unsigned, kFunctionCount> callsPerFunction{};

  std::vector<Call> callsTo(Fn fn) const;
  std::size_t count(Fn fn) const;
};

// Samplers for Script::sampler.
// Grants the first `granted` samples, whatever the count says.
std::function<miBoolean(unsigned, miUint*)> grantFirst(unsigned granted);
// Grants while the call index is below the count, and sets the count to
// `lowered` at call number `atCall` before deciding.
std::function<miBoolean(unsigned, miUint*)> lowerCountAt(unsigned atCall, miUint lowered);

// A render state with its own shader record (ghost offset 0 until set).
struct RenderState {
  explicit RenderState(miInteger type = miRAY_EYE, miVector point = {1.0f, 2.0f, 3.0f},
                       miVector normal = {0.0f, 0.0f, 1.0f});
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  miFunction shader{0};
  miState state{};
};

struct Key {
  miScalar position;
  miColor color;
};

// Where the ghost area lies relative to the block. Before the block (the
// default) the block ends its allocation exactly at the last key, so a read
// past the keys is caught by AddressSanitizer; after it gives a positive
// ghost offset.
enum class Ghosts { before, after };

// A parameter block as the renderer lays it out: the six scalars (set to the
// declaration's defaults), keys 0 to n-1 at ramp[keyIndex + k], the unused
// keys below keyIndex filled with a conspicuous decoy, and a ghost area of
// the block's size whose tags say which members are attached. Attached
// members get their values from a separate area that mi_phen_eval serves.
class ParamBlock {
 public:
  explicit ParamBlock(std::vector<Key> keys = {}, miInteger keyIndex = 0,
                      Ghosts ghosts = Ghosts::before);

  nq_rampReflection_params* params() { return block_; }
  nq_rampReflection_key* key(std::size_t k);  // key number k, at ramp[keyIndex + k]
  miInteger keyIndex() const { return keyIndex_; }
  std::size_t size() const { return size_; }  // bytes from the block's start to the last key's end

  // Distance from a parameter to its tag; for the shader record.
  miInteger ghostOffset() const { return ghostOffset_; }
  // Attaches a member of the block: a non-zero tag, and the value that
  // mi_phen_eval serves for its address.
  template <typename T>
  void attach(const T* member, const T& value, miInteger tag = 1) {
    setTag(member, tag);
    *static_cast<T*>(served(member)) = value;
  }
  void setTag(const void* member, miInteger tag);
  // The value mi_phen_eval serves for a member's address, or nullptr when the
  // address is not in the block.
  void* served(const void* member);

 private:
  nq_rampReflection_key* slot(std::size_t index);  // ramp[index], placed or not

  miInteger keyIndex_;
  std::size_t size_;
  miInteger ghostOffset_;
  std::unique_ptr<std::byte[]> storage_;  // block and ghost area
  std::unique_ptr<std::byte[]> values_;   // served values, laid out like the block
  nq_rampReflection_params* block_;
};

// Calls the loaded shader with `script` current on this thread (restoring the
// previous one afterwards, so calls nest). Clears the script's record first.
miBoolean run(Script& script, miColor* result, RenderState& state, ParamBlock& block);
// The same with another entry point in the library's place, such as the
// reference shader (referenceShader.h).
miBoolean run(Script& script, miColor* result, RenderState& state, ParamBlock& block,
              miShaderFunction<nq_rampReflection_params> entry);

}  // namespace scripted
