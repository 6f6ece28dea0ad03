// GET /api/facing's answer: each pixel's facing ratio as a 32-bit float,
// little-endian, rows from the top, NaN where the pixel hits no shaded
// object, with X-NQ-Width and X-NQ-Height. The bytes are encoded once for
// each set of ratios the session keeps and shared by every answer that
// carries them, so that clients that ask again and again, or never read,
// add no copies.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "preview/renderer/facingRatio.h"
#include "preview/server/response.h"

namespace nqp::serve {

class FacingAnswer {
 public:
  // From any thread.
  server::Response operator()(const std::shared_ptr<const FacingRatios>& facing);

 private:
  std::mutex mutex_;
  std::weak_ptr<const FacingRatios> encodedFrom_;
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace nqp::serve
