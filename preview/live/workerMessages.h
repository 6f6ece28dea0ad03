// What the live session and its render worker hand each other, each
// written and read by one pair of functions, so that each side reads what
// the other wrote: the setup a worker starts from; a revision's job, with
// its scene as it was read, every position included (a fault found in the
// worker names the place one found in the session would); a fault as its
// kind and what it says, thrown again as it was; pictures and facing
// ratios in files in memory. Floats go as their bits.
//
// The worker runs the library's code, which may have scribbled over
// anything of its process: what the session reads from it is checked as it
// is read, and a message that does not check is the worker's fault
// (WireFault), as a crash is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "decl/model.h"
#include "preview/io/descriptor.h"
#include "preview/io/image.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/stageDescription.h"

namespace nqp::live {

struct RefinementStatus;

using Wire = nlohmann::json;

// A message of the worker's that is not what the session asked for.
class WireFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What every job of a worker renders with, told once as it starts.
struct WorkerSetup {
  // The library's path (messages and its declaration's name go by it), the
  // shader's name, the probe's program and deadline.
  ShadingSetup shading;
  // The session's declarations, without instances: what its documents use.
  decl::Scene declarations;
  // How a text includes the shader's declaration, and that declaration's
  // text, for the instances the worker reads itself (the identity ramp).
  std::string includeName;
  std::string shippedDeclaration;
  // The command line's stage: the files it names are read once, at the
  // worker's first job, whatever the document's stage then is.
  StageDescription stage;
  std::size_t recordBudget = 0;
  std::chrono::milliseconds handHeld{0};
  std::chrono::milliseconds converged{0};
};

// One revision of the document to render.
struct WorkerJob {
  std::uint64_t revision = 0;
  std::string material;
  decl::Scene scene;  // the instances; the declarations are the setup's
  StageDescription stage;
  bool handMoving = false;
  // Whether a document whose pixels may cost more rays than an edit may
  // ask for is refused (edits); the scene the session starts with is taken
  // as the command line takes it.
  bool checkRays = false;
};

Wire setupWire(const WorkerSetup& setup);
WorkerSetup setupOfWire(const Wire& wire);
Wire jobWire(const WorkerJob& job);
WorkerJob jobOfWire(const Wire& wire);

// The scene, declarations and instances, with every position; and back.
Wire sceneWire(const decl::Scene& scene);
decl::Scene sceneOfWire(const Wire& wire);

// A fault as the worker answers it: a RequestError with its field, a
// decl::Error with its position, or any other exception's message; thrown
// again as such (any other as std::runtime_error).
Wire faultWire(const std::exception_ptr& fault);
[[noreturn]] void throwFault(const Wire& wire);

// A picture (its pixels, rows from the top) or a row of floats in a new
// file in memory; and read back, from a file that must hold what the
// message says, no more than kLargestPageSide each way.
Descriptor imageFile(const Image& image);
Image imageOfFile(int descriptor, const Wire& size);
Wire imageSize(const Image& image);
Descriptor floatsFile(const std::vector<float>& values);
std::vector<float> floatsOfFile(int descriptor, std::size_t count);

// What the worker's record of rays holds, told with each pass and with
// the refinement's state.
struct RecordHeld {
  std::size_t bytes = 0;
  std::uint64_t samples = 0;       // the eye samples it holds
  std::uint64_t frameSamples = 0;  // of the frame it was last started for
};
Wire recordWire(const RefinementStatus& status);
RecordHeld recordOfWire(const Wire& wire);

// A whole number of the message, from `least` to `most`; WireFault
// otherwise.
std::int64_t wireInteger(const Wire& message, const char* name, std::int64_t least,
                         std::int64_t most);

}  // namespace nqp::live
