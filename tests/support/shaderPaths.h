// The shader's paths, each set up once for repeated calls through the
// scripted host: the benchmarks, the instruction-count driver and the
// allocation test run the same calls.
//
//   PathSetup     what a path is: keys, ray type, rampOnly, roughness,
//                 samples, attached members, a nested call
//   namedPaths()  every path under a short name ("rampOnly8", "mirror", ...)
//   findPath()    one of those, or rampOnly with any key count in either
//                 order ("rampOnly13", "rampOnly13shuffled")
//   rampKeys(n)   n keys spread over the ramp, all colors positive, sorted
//                 or in a fixed shuffled order
//   PathCall      the host side of one path: script, state and block, ready
//                 to call the shader again and again with run()
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tests/support/scriptedHost.h"

namespace paths {

// About the facing ratio that the scripted geometry gives.
constexpr float kLookup = 0.5f;

// The keys' order in the block: the scans' cost depends on how often a key
// moves a tracker, which in sorted order it does at every key.
enum class KeyOrder { sorted, shuffled };

struct PathSetup {
  const char* name;
  int keys = 8;
  KeyOrder keyOrder = KeyOrder::sorted;
  miInteger rayType = miRAY_EYE;
  miBoolean rampOnly = 0;
  miScalar roughness = 0.0f;
  miInteger samples = 8;
  bool blackRamp = false;  // every key black: a ramp color nowhere positive
  bool attached = false;   // every scalar and key member served by mi_phen_eval
  bool nested = false;     // each traced ray shades the surface again (rampOnly)
};

PathSetup rampOnly(int keys, KeyOrder order = KeyOrder::sorted);
PathSetup mirror();
PathSetup glossy(miInteger samples);
PathSetup declinedShadowRay();

const std::vector<PathSetup>& namedPaths();
// The path of that name, or none.
std::optional<PathSetup> findPath(std::string_view name);

std::vector<scripted::Key> rampKeys(int n, bool black = false, KeyOrder order = KeyOrder::sorted);

class PathCall {
 public:
  explicit PathCall(const PathSetup& setup);
  PathCall(const PathCall&) = delete;
  PathCall& operator=(const PathCall&) = delete;
  ~PathCall();

  miBoolean run();
  const miColor& result() const { return result_; }
  const scripted::Script& script() const { return script_; }

 private:
  scripted::Script script_;
  scripted::RenderState state_;
  scripted::ParamBlock block_;
  miColor result_{};
  std::unique_ptr<PathCall> inner_;  // the surface a traced ray reaches, when nested
};

}  // namespace paths
