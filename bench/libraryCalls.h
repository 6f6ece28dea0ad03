// The floor of a re-shade: every shading call of a render made again with
// every answer it got recorded (its glossy directions, the colors its rays
// brought back), so that only the library and the renderer's functions it
// calls run: no ray is traced and no record is walked.
#pragma once

#include <cstdint>
#include <vector>

#include "preview/renderer/renderSetup.h"

namespace nqp::bench {

// One call of the material at a hit, and what it was answered.
struct RecordedCall {
  Hit hit;
  Vec3 incoming;
  miInteger type = miRAY_EYE;
  int depth = 0;
  std::vector<Vec3> directions;  // its glossy directions, in order
  std::vector<Rgba> colors;      // what its reflection rays brought back, in order
};

class LibraryCalls {
 public:
  // Records the calls of the setup's render at its full count of samples.
  explicit LibraryCalls(const RenderSetup& setup);

  // Makes every recorded call again with the instance the setup's context
  // renders, tiles in parallel on `threads`; its wall time in seconds.
  double makeAgain(const RenderSetup& setup, int threads) const;
  std::uint64_t calls() const;

 private:
  std::vector<std::vector<RecordedCall>> tiles_;
};

}  // namespace nqp::bench
