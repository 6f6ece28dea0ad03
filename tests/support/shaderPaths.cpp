/*
 * Turns a path's name or setup into a shader call that can be repeated. Small builders make the
 * setups, and namedPaths() collects them in a table that findPath() searches before it tries to
 * parse the name. PathCall does the costly work once in its constructor, filling the block, the
 * script and, for a nested path, a second PathCall. After that, run() only hands these to the
 * scripted host.
 */
#include "tests/support/shaderPaths.h"

#include <charconv>
#include <cstddef>
#include <random>
#include <utility>

namespace paths {

// The setup is named plain "rampOnly", without the key count; the table entries get their full
// names from named().
PathSetup rampOnly(int keys, KeyOrder order) {
  PathSetup setup{"rampOnly"};
  setup.keys = keys;
  setup.keyOrder = order;
  setup.rampOnly = 1;
  return setup;
}

PathSetup mirror() { return PathSetup{"mirror"}; }

PathSetup glossy(miInteger samples) {
  PathSetup setup{"glossy"};
  setup.roughness = 0.3f;
  setup.samples = samples;
  return setup;
}

PathSetup declinedShadowRay() {
  PathSetup setup{"shadow"};
  setup.rayType = miRAY_SHADOW;
  return setup;
}

namespace {

// Only the pointer is stored, so the name must outlive the setup, as a string literal does.
PathSetup named(const char* name, PathSetup setup) {
  setup.name = name;
  return setup;
}

PathSetup blackRamp() {
  PathSetup setup{"black"};
  setup.blackRamp = true;
  return setup;
}

PathSetup attached(PathSetup setup) {
  setup.attached = true;
  return setup;
}

PathSetup nested(PathSetup setup) {
  setup.nested = true;
  return setup;
}

}  // namespace

const std::vector<PathSetup>& namedPaths() {
  static const std::vector<PathSetup> all{
      named("rampOnly1", rampOnly(1)),
      named("rampOnly2", rampOnly(2)),
      named("rampOnly8", rampOnly(8)),
      named("rampOnly32", rampOnly(32)),
      named("rampOnly128", rampOnly(128)),
      named("rampOnly1024", rampOnly(1024)),
      named("mirror", mirror()),
      named("glossy8", glossy(8)),
      named("glossy64", glossy(64)),
      named("shadow", declinedShadowRay()),
      named("black", blackRamp()),
      named("attachedMirror", attached(mirror())),
      named("attachedGlossy8", attached(glossy(8))),
      named("nestedMirror", nested(mirror())),
      named("nestedGlossy8", nested(glossy(8))),
  };
  return all;
}

namespace {

// "rampOnly" and a key count of 1 or more, then nothing or "shuffled".
std::optional<PathSetup> rampOnlyPath(std::string_view name) {
  // For "rampOnly13shuffled", removing the prefix leaves "13shuffled"; from_chars reads 13 and
  // stops at the "s", and the rest must then be empty or exactly "shuffled".
  constexpr std::string_view prefix = "rampOnly";
  constexpr std::string_view shuffled = "shuffled";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  int keys = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), keys);
  // Built before the error is tested, which is valid because from_chars returns a pointer inside
  // the range even when it fails.
  const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
  // Rejects a missing or overflowing number, a count such as 0 or -3, and trailing text as in
  // "rampOnly8x".
  if (error != std::errc{} || keys < 1 || (!rest.empty() && rest != shuffled)) return std::nullopt;
  return rampOnly(keys, rest.empty() ? KeyOrder::sorted : KeyOrder::shuffled);
}

// A fixed permutation: Fisher-Yates on minstd_rand, whose draws the
// standard fixes, so every build and run shuffles alike.
template <typename T>
void shuffleInPlace(std::vector<T>& items) {
  std::minstd_rand draws(20261225u);
  // Each step fixes the item at i - 1 with a draw from 0 to i - 1; four items take three swaps.
  // std::shuffle would leave the use of the draws to each standard library.
  for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[draws() % i]);
}

}  // namespace

std::optional<PathSetup> findPath(std::string_view name) {
  for (const PathSetup& setup : namedPaths()) {
    if (name == setup.name) return setup;
  }
  // Reached by counts outside the table, such as "rampOnly13", and by every shuffled name.
  return rampOnlyPath(name);
}

std::vector<scripted::Key> rampKeys(int n, bool black, KeyOrder order) {
  std::vector<scripted::Key> keys;
  for (int k = 0; k < n; ++k) {
    // Five keys land at 0, 0.25, 0.5, 0.75 and 1. A single key goes to 0.5, since the division
    // would be 0 by 0.
    const float t = n == 1 ? 0.5f : static_cast<float>(k) / static_cast<float>(n - 1);
    const miColor color = black ? miColor{0.0f, 0.0f, 0.0f, 1.0f}
                                : miColor{0.25f + 0.5f * t, 0.75f - 0.5f * t, 0.5f, 1.0f};
    keys.push_back({t, color});
  }
  if (order == KeyOrder::shuffled) shuffleInPlace(keys);
  return keys;
}

namespace {

// Every scalar and every key member attached, served the value the block holds.
void attachAll(scripted::ParamBlock& block) {
  // Copies what the block holds now, so the scalars must be final before this runs; later changes
  // to the block would not reach the served values.
  nq_rampReflection_params* params = block.params();
  block.attach(&params->interpolation, params->interpolation);
  block.attach(&params->rampOnly, params->rampOnly);
  block.attach(&params->roughness, params->roughness);
  block.attach(&params->samples, params->samples);
  block.attach(&params->i_ramp, params->i_ramp);
  block.attach(&params->n_ramp, params->n_ramp);
  for (miInteger k = 0; k < params->n_ramp; ++k) {
    nq_rampReflection_key* key = block.key(static_cast<std::size_t>(k));
    block.attach(&key->position, key->position);
    block.attach(&key->color, key->color);
  }
}

}  // namespace

PathCall::PathCall(const PathSetup& setup)
    : state_(setup.rayType), block_(rampKeys(setup.keys, setup.blackRamp, setup.keyOrder)) {
  nq_rampReflection_params* params = block_.params();
  params->rampOnly = setup.rampOnly;
  params->roughness = setup.roughness;
  params->samples = setup.samples;
  if (setup.attached) {
    attachAll(block_);
    // Without this the shader record keeps its offset of 0, and the tags in the ghost area would
    // not be found.
    state_.shader.ghost_offs = block_.ghostOffset();
  }
  // Turned 60 degrees away from the camera.
  script_.cameraNormal = miVector{0.0f, 0.8660254f, 0.5f};
  // Two answers each, so successive rays alternate between them: rays 0 and 2 get the first color,
  // ray 1 the second.
  script_.traced = {{0.5f, 0.25f, 0.75f, 1.0f}, {0.125f, 0.5f, 0.25f, 0.5f}};
  script_.glossyDirections = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.6f, 0.8f}};
  if (setup.nested) {
    // rampOnly() leaves nested false, so construction stops after one inner call. The inner block
    // is also unattached, even where the outer one is attached.
    PathSetup innerSetup = rampOnly(setup.keys, setup.keyOrder);
    inner_ = std::make_unique<PathCall>(innerSetup);
    // The raw pointer stays valid because inner_ owns the object for as long as this PathCall can
    // run.
    script_.onTrace = [inner = inner_.get()](unsigned, miColor* traced, miState*, const miVector*) {
      inner->run();
      *traced = inner->result();
    };
  }
  // The host records every call; from here on its record never grows.
  script_.calls.reserve(4 * static_cast<std::size_t>(setup.keys + setup.samples) + 16);
}

PathCall::~PathCall() = default;

// The result is not reset between runs, so anything the shader leaves unwritten keeps its earlier
// value, or zero at first.
miBoolean PathCall::run() { return scripted::run(script_, &result_, state_, block_); }

}  // namespace paths
