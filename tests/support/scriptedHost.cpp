/*
 * Plays the renderer for one shader call at a time on each thread. run() empties the script's
 * record, makes the script and its parameter block current, and calls the entry. The shader then
 * calls back into the extern "C" functions at the end, which find the current pair, record their
 * arguments and answer from the script or the block. The script's hooks may start another run
 * inside such a callback. A callback with no run active on its thread aborts the process.
 */
#include "tests/support/scriptedHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace scripted {
namespace {

// Callers rely on this never returning: symbol() and served() users go on without an error path. A
// null detail prints the message alone, without the colon.
[[noreturn]] void fail(const char* what, const char* detail) {
  std::fprintf(stderr, "scripted host: %s%s%s\n", what, detail != nullptr ? ": " : "",
               detail != nullptr ? detail : "");
  std::abort();
}

// The shader call running on this thread: its script and its parameter block.
struct Frame {
  Script* script;
  ParamBlock* block;
};
// A null script means that no shader call is running on this thread. Being per thread, the frame
// is not seen by a callback made from a thread other than the one that called run().
thread_local Frame current{nullptr, nullptr};

Frame& currentFrame(const char* function) {
  if (current.script == nullptr) fail("renderer function called outside a shader call", function);
  return current;
}

// Records a call and returns its index among the calls to the same function.
unsigned record(Script& script, const Call& call) {
  script.calls.push_back(call);
  // The count before the increment is the 0-based index: the third trace gets 2, whatever other
  // functions were called in between.
  return script.callsPerFunction[static_cast<std::size_t>(call.fn)]++;
}

// With two answers, calls 0, 1 and 2 get answers 0, 1 and 0. The empty test also keeps the modulo
// from dividing by zero.
template <typename T>
T cycled(const std::vector<T>& answers, unsigned index, T fallback) {
  return answers.empty() ? fallback : answers[index % answers.size()];
}

void* symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) fail("symbol not found", name);
  return address;
}

ShaderLibrary load() {
  // RTLD_NOW resolves the shader's renderer functions at load, so one that the executable fails to
  // export stops here rather than in the middle of a call. The handle is not closed, which keeps
  // the entry pointers valid.
  void* library = dlopen(NQ_SHADER_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail("cannot load the shader", dlerror());
  ShaderLibrary loaded{NQ_SHADER_PATH, nullptr, nullptr};
  loaded.entry = reinterpret_cast<decltype(loaded.entry)>(symbol(library, "nq_rampReflection"));
  loaded.version =
      reinterpret_cast<decltype(loaded.version)>(symbol(library, "nq_rampReflection_version"));
  return loaded;
}

// Both camera transforms answer what the script says for their function.
void answerToCamera(Fn fn, const char* function, miState* state, miVector* out,
                    const miVector* input) {
  Script& script = *currentFrame(function).script;
  Call call{fn};
  call.state = state;
  call.input = input;
  // Copied before the answer is written, so the record holds the argument even if the shader
  // passes the same vector as input and output.
  call.inputValue = *input;
  call.output = out;
  record(script, call);
  *out = fn == Fn::point_to_camera ? script.cameraPoint : script.cameraNormal;
}

}  // namespace

const ShaderLibrary& shaderLibrary() {
  // A local static is initialized once even when several threads arrive together; the others wait
  // for the load to finish.
  static const ShaderLibrary loaded = load();
  return loaded;
}

const char* name(Fn fn) {
  switch (fn) {
    case Fn::phen_eval:
      return "mi_phen_eval";
    case Fn::point_to_camera:
      return "mi_point_to_camera";
    case Fn::vector_to_camera:
      return "mi_vector_to_camera";
    case Fn::reflection_dir:
      return "mi_reflection_dir";
    case Fn::reflection_dir_glossy:
      return "mi_reflection_dir_glossy";
    case Fn::trace_reflection:
      return "mi_trace_reflection";
    case Fn::sample:
      return "mi_sample";
  }
  return "?";
}

std::vector<Call> Script::callsTo(Fn fn) const {
  std::vector<Call> matching;
  // The result holds copies, so it outlives the next run(), which clears the script's own list.
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(matching),
               [fn](const Call& call) { return call.fn == fn; });
  return matching;
}

std::size_t Script::count(Fn fn) const { return callsPerFunction[static_cast<std::size_t>(fn)]; }

std::function<miBoolean(unsigned, miUint*)> grantFirst(unsigned granted) {
  // grantFirst(3) answers 1 to calls 0, 1 and 2 and 0 from call 3 on.
  return [granted](unsigned call, miUint*) -> miBoolean { return call < granted ? 1 : 0; };
}

std::function<miBoolean(unsigned, miUint*)> lowerCountAt(unsigned atCall, miUint lowered) {
  return [atCall, lowered](unsigned call, miUint* count) -> miBoolean {
    // The count is lowered before the comparison, so it already decides this call: lowerCountAt(2,
    // 2) on a count of 8 grants calls 0 and 1 and refuses call 2.
    if (call == atCall) *count = lowered;
    return call < *count ? 1 : 0;
  };
}

RenderState::RenderState(miInteger type, miVector point, miVector normal) {
  state.type = type;
  // The state points into its own object, which is why copying is deleted: a copy would keep using
  // the first object's shader record.
  state.shader = &shader;
  state.point = point;
  state.normal = normal;
}

namespace {

constexpr std::size_t kKeyBytes = sizeof(nq_rampReflection_key);
// Keys begin at the offset of ramp, so a block's size is this plus one key size per slot, whatever
// array length the struct declares.
constexpr std::size_t kScalarBytes = offsetof(nq_rampReflection_params, ramp);

// A key that no correct read reaches: far outside the ramp's colors.
constexpr nq_rampReflection_key kDecoy{0.5f, {100.0f, 100.0f, 100.0f, 100.0f}, 0};

}  // namespace

ParamBlock::ParamBlock(std::vector<Key> keys, miInteger keyIndex, Ghosts ghosts)
    : keyIndex_(keyIndex),
      size_(kScalarBytes + kKeyBytes * (static_cast<std::size_t>(keyIndex) + keys.size())) {
  // Must come before the allocations: the size computed above has wrapped around if the index is
  // negative.
  if (keyIndex < 0) fail("keys need a key index of 0 or more", nullptr);
  // Both areas are whole keys long, so the block keeps the alignment of the
  // allocation wherever it lies.
  storage_ = std::make_unique<std::byte[]>(2 * size_);
  // make_unique zeroes both arrays, so each tag starts at 0, meaning not attached.
  values_ = std::make_unique<std::byte[]>(size_);
  // For a size_ of 216, Ghosts::before puts the tags at bytes 0 to 215 and the block at 216, with
  // an offset of -216; Ghosts::after swaps the two and gives +216.
  std::byte* start = storage_.get() + (ghosts == Ghosts::before ? size_ : 0);
  // The size is made signed before it is negated; negating the unsigned value would wrap.
  ghostOffset_ = static_cast<miInteger>(ghosts == Ghosts::before ? -static_cast<long>(size_)
                                                                 : static_cast<long>(size_));
  block_ = reinterpret_cast<nq_rampReflection_params*>(start);

  block_->interpolation = 1;
  block_->rampOnly = 0;
  block_->roughness = 0.0f;
  block_->samples = 8;
  block_->i_ramp = keyIndex;
  block_->n_ramp = static_cast<miInteger>(keys.size());
  const auto first = static_cast<std::size_t>(keyIndex);
  // With a key index of 2 and three keys, slots 0 and 1 get decoys and slots 2 to 4 the keys.
  for (std::size_t i = 0; i < first; ++i) std::memcpy(slot(i), &kDecoy, kKeyBytes);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const nq_rampReflection_key placed{keys[k].position, keys[k].color, 0};
    std::memcpy(slot(first + k), &placed, kKeyBytes);
  }
}

nq_rampReflection_key* ParamBlock::slot(std::size_t index) {
  // Stepping in bytes reaches slots beyond the array length the struct declares. The index is not
  // checked and must stay below the key index plus the number of keys.
  std::byte* start = reinterpret_cast<std::byte*>(block_);
  return reinterpret_cast<nq_rampReflection_key*>(start + kScalarBytes + kKeyBytes * index);
}

nq_rampReflection_key* ParamBlock::key(std::size_t k) {
  // Uses the index given at construction, so the keys are still found after a test changes i_ramp
  // in the block.
  return slot(static_cast<std::size_t>(keyIndex_) + k);
}

void ParamBlock::setTag(const void* member, miInteger tag) {
  // served() acts as the range check here. attach() depends on it: once setTag() has returned, the
  // served address cannot be null.
  if (served(member) == nullptr) fail("setTag: address outside the block", nullptr);
  std::byte* tagAddress =
      const_cast<std::byte*>(static_cast<const std::byte*>(member)) + ghostOffset_;
  std::memcpy(tagAddress, &tag, sizeof tag);
}

void* ParamBlock::served(const void* member) {
  const auto* address = static_cast<const std::byte*>(member);
  const auto* start = reinterpret_cast<const std::byte*>(block_);
  if (address < start || address >= start + size_) return nullptr;
  // The value sits at the same offset in values_ as the member does in the block.
  return values_.get() + (address - start);
}

namespace {

// Comparing bytes tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == would do.
bool sameBits(const void* a, const void* b, std::size_t size) {
  return std::memcmp(a, b, size) == 0;
}

}  // namespace

bool sameCall(const Call& a, const Call& b) {
  // State, parameter and input are compared as addresses, so two runs match only if they used the
  // same RenderState and ParamBlock.
  return a.fn == b.fn && a.state == b.state && a.parameter == b.parameter && a.input == b.input &&
         sameBits(&a.inputValue, &b.inputValue, sizeof a.inputValue) &&
         sameBits(&a.shininess, &b.shininess, sizeof a.shininess) &&
         sameBits(&a.directionValue, &b.directionValue, sizeof a.directionValue) &&
         a.instanceValue == b.instanceValue && a.dimension == b.dimension &&
         a.countValue == b.countValue;
}

miBoolean run(Script& script, miColor* result, RenderState& state, ParamBlock& block) {
  return run(script, result, state, block, shaderLibrary().entry);
}

miBoolean run(Script& script, miColor* result, RenderState& state, ParamBlock& block,
              miShaderFunction<nq_rampReflection_params> entry) {
  // Indices restart at 0 with each run, so the cycling answers start over too. Clearing keeps the
  // vector's capacity.
  script.calls.clear();
  script.callsPerFunction.fill(0);
  // Saved so that a run started from a hook can hand the thread back to the outer call. The nested
  // run needs a script of its own, since the clearing above would erase the outer record.
  const Frame outer = current;
  current = Frame{&script, &block};
  const miBoolean answer = entry(result, &state.state, block.params());
  current = outer;
  return answer;
}

}  // namespace scripted

// The renderer functions, resolved by the loaded shader against this executable.
extern "C" {

void* mi_phen_eval(miState* state, const void* parameter) {
  using namespace scripted;
  Frame& frame = currentFrame("mi_phen_eval");
  Call call{Fn::phen_eval};
  call.state = state;
  call.parameter = parameter;
  const unsigned index = record(*frame.script, call);
  // Runs before the value is looked up, so a change the hook makes to the served value reaches
  // this very call.
  if (frame.script->onPhenEval) frame.script->onPhenEval(index, state, parameter);
  void* value = frame.block->served(parameter);
  if (value == nullptr) fail("mi_phen_eval: address outside the parameter block", nullptr);
  return value;
}

void mi_point_to_camera(miState* state, miVector* out, const miVector* point) {
  scripted::answerToCamera(scripted::Fn::point_to_camera, "mi_point_to_camera", state, out, point);
}

void mi_vector_to_camera(miState* state, miVector* out, const miVector* vector) {
  scripted::answerToCamera(scripted::Fn::vector_to_camera, "mi_vector_to_camera", state, out,
                           vector);
}

void mi_reflection_dir(miVector* direction, miState* state) {
  using namespace scripted;
  Script& script = *currentFrame("mi_reflection_dir").script;
  Call call{Fn::reflection_dir};
  call.state = state;
  call.output = direction;
  record(script, call);
  *direction = script.mirrorDirection;
}

void mi_reflection_dir_glossy(miVector* direction, miState* state, miScalar shininess) {
  using namespace scripted;
  Script& script = *currentFrame("mi_reflection_dir_glossy").script;
  Call call{Fn::reflection_dir_glossy};
  call.state = state;
  call.output = direction;
  call.shininess = shininess;
  // Only glossy calls advance this index, so other renderer calls do not shift which direction
  // comes next.
  const unsigned index = record(script, call);
  *direction = cycled(script.glossyDirections, index, miVector{0.0f, 0.0f, 1.0f});
}

miBoolean mi_trace_reflection(miColor* result, miState* state, const miVector* direction) {
  using namespace scripted;
  Script& script = *currentFrame("mi_trace_reflection").script;
  Call call{Fn::trace_reflection};
  call.state = state;
  call.traceResult = result;
  call.direction = direction;
  // Kept by value because the shader may reuse its vector for the next ray.
  call.directionValue = *direction;
  const unsigned index = record(script, call);
  *result = cycled(script.traced, index, miColor{0.0f, 0.0f, 0.0f, 0.0f});
  // The hook sees the scripted color and has the last word on it; traceAnswer is read afterwards,
  // so it can change that as well.
  if (script.onTrace) script.onTrace(index, result, state, direction);
  return script.traceAnswer;
}

miBoolean mi_sample(double* sample, miInteger* instance, miState* state, miUint dimension,
                    miUint* count) {
  using namespace scripted;
  Script& script = *currentFrame("mi_sample").script;
  Call call{Fn::sample};
  call.state = state;
  call.sampleValues = sample;
  call.instance = instance;
  call.instanceValue = *instance;
  call.dimension = dimension;
  call.count = count;
  call.countValue = *count;
  const unsigned index = record(script, call);
  sample[0] = 0.5;
  sample[1] = 0.5;
  // Advances on every call, the refusing one included.
  ++*instance;
  if (script.sampler) return script.sampler(index, count);
  // With a count of 8, calls 0 to 7 are granted and call 8 is refused, which leaves nine recorded
  // calls. The index runs on through the whole shader call, even if the shader starts a second
  // sampling loop.
  return index < *count ? 1 : 0;
}

}  // extern "C"
