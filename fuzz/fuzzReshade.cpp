// libFuzzer target: re-shading from the record of the last render's rays
// against rendering afresh. The input is a chain of documents as the live
// page takes them one after another: scene texts, each read as the server
// reads a pasted one (the shipped declaration and the helpers' known),
// separated by lines that begin with "%%" and set the stage of the
// documents after them:
//
//   %% spp=2 depth=2 falloff=1 sphere=1 width=8 height=6 cancel=3 budget=4096
//
// spp, depth, falloff, sphere (the second sphere), width and height hold
// until a later line changes them; cancel=N calls the next document's
// passes off after N tiles, as a newer edit does, and leaves that document
// unchecked; budget=N (the last one given) is the record's size in bytes
// for the whole chain. Every document that binds and is cheap enough is
// rendered on a tiny stage, kept from document to document while its
// objects stay, in the live refinement's passes (1, 1, 2, 4, ... samples)
// through one record of rays for the whole chain. Its sums must equal, bit
// for bit, those of a fresh render of the same setup in one pass without the
// record, as the command line renders it (a violation names the document,
// counted from 1, and the first pixel that differs); it must trace no more
// rays than that render; and a document that changed no value since the
// last one, re-shaded from a whole record, must trace none.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decl/reader.h"
#include "fuzz/fuzzProperty.h"
#include "fuzz/knownDeclarations.h"
#include "preview/base/floatBits.h"
#include "preview/base/limits.h"
#include "preview/renderer/rayBound.h"
#include "preview/renderer/rayRecord.h"
#include "preview/renderer/rayReplay.h"
#include "preview/renderer/render.h"
#include "preview/renderer/renderSetup.h"
#include "preview/renderer/shaderInstance.h"
#include "preview/renderer/shadingChange.h"

namespace {

using fuzzing::fileText;
using fuzzing::violated;

constexpr const char* kTextName = "text";
constexpr const char* kDeclarationName = "nq_rampReflection.mi";

// A chain renders each of its documents twice; beyond these it is slow by
// request rather than by fault: later documents are not read, and a
// costlier one is skipped as the page would refuse it.
constexpr std::size_t kMostDocuments = 8;
constexpr std::size_t kMostInstances = 16;
constexpr double kMostCallsPerHit = 256;
constexpr double kMostRaysPerDocument = 2e4;

struct Fixture {
  std::string declaration = fileText(NQ_SHADER_DIR "/nq_rampReflection.mi");
  decl::Scene known;  // the helpers' and the shipped declarations
  // The instrumented library, tried and loaded once for the whole run:
  // libFuzzer keeps reading the coverage counters of every module it has
  // seen, and an input binds without a probe's child process of its own.
  std::shared_ptr<const nqp::ShaderLibrary> library;
};

const Fixture& fixture() {
  static const Fixture loaded = [] {
    Fixture f;
    f.known = fuzzing::knownDeclarations(f.declaration);
    try {
      f.library = std::make_shared<const nqp::ShaderLibrary>(
          NQ_SHADER_PATH, nqp::LibraryProbe{NQ_NQPREVIEW, nqp::kRampReflectionName});
    } catch (const std::exception& e) {
      violated("the shader library loads", e.what());
    }
    return f;
  }();
  return loaded;
}

// The stage a marker line sets, kept by the documents after it.
struct StageChoice {
  int width = 8;
  int height = 6;
  int samplesPerPixel = 2;
  int depth = 2;
  bool sampleFalloff = true;
  bool secondSphere = true;
};

struct ChainDocument {
  std::size_t number = 0;  // from 1, the texts in the input's order
  std::string text;
  StageChoice stage;
  int cancelAfterTiles = 0;  // 0: rendered to the end and checked
};

struct Chain {
  std::vector<ChainDocument> documents;
  std::size_t budget = nqp::kDefaultRecordMiB << 20;
};

// The whole number after `key=` in `word`, within [low, high]; nothing for
// another key or a number that does not read.
std::optional<long long> valueOf(std::string_view word, std::string_view key, long long low,
                                 long long high) {
  if (word.size() <= key.size() + 1 || word.substr(0, key.size()) != key ||
      word[key.size()] != '=') {
    return std::nullopt;
  }
  const std::string_view digits = word.substr(key.size() + 1);
  long long value = 0;
  const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (fault != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::clamp(value, low, high);
}

// Applies a marker line's settings; words it does not know are left alone.
void applyMarker(const std::string& line, StageChoice& stage, ChainDocument& next, Chain& chain) {
  std::istringstream words(line.substr(2));
  std::string word;
  while (words >> word) {
    if (const auto v = valueOf(word, "width", 1, 16)) stage.width = static_cast<int>(*v);
    if (const auto v = valueOf(word, "height", 1, 12)) stage.height = static_cast<int>(*v);
    if (const auto v = valueOf(word, "spp", 1, 4)) stage.samplesPerPixel = static_cast<int>(*v);
    if (const auto v = valueOf(word, "depth", 0, 3)) stage.depth = static_cast<int>(*v);
    if (const auto v = valueOf(word, "falloff", 0, 1)) stage.sampleFalloff = *v != 0;
    if (const auto v = valueOf(word, "sphere", 0, 1)) stage.secondSphere = *v != 0;
    if (const auto v = valueOf(word, "cancel", 0, 64)) next.cancelAfterTiles = static_cast<int>(*v);
    if (const auto v = valueOf(word, "budget", 0, 1 << 30))
      chain.budget = static_cast<std::size_t>(*v);
  }
}

Chain chainOf(const std::string& input) {
  Chain chain;
  StageChoice stage;
  ChainDocument current;
  // A document's stage is the one set by the markers before it.
  const auto close = [&] {
    current.number = chain.documents.size() + 1;
    current.stage = stage;
    if (!current.text.empty()) chain.documents.push_back(std::move(current));
    current = ChainDocument{};
  };
  std::istringstream lines(input);
  std::string line;
  while (std::getline(lines, line) && chain.documents.size() < kMostDocuments) {
    if (line.rfind("%%", 0) == 0) {
      close();
      applyMarker(line, stage, current, chain);
    } else {
      current.text += line;
      current.text += '\n';
    }
  }
  if (chain.documents.size() < kMostDocuments) close();
  return chain;
}

// The shader calls that one call of the instance makes, its own included:
// the shader evaluates each attached parameter once per call.
double callsPerCall(const nqp::ShaderInstance& instance,
                    std::unordered_map<const nqp::ShaderInstance*, double>& known) {
  const auto found = known.find(&instance);
  if (found != known.end()) return found->second;
  double calls = 1;
  for (const nqp::ShaderInstance* attached : instance.attached)
    calls += callsPerCall(*attached, known);
  known[&instance] = calls;
  return calls;
}

// The document bound as the live page binds it, or nothing where the page
// would refuse it or its render would cost too much.
std::shared_ptr<const nqp::BoundShaders> boundDocument(const ChainDocument& document) {
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{kDeclarationName, fixture().declaration}});
  decl::Result<decl::Scene> read =
      decl::parseText(document.text, kTextName, resolver, fixture().known);
  if (!read || decl::checkAttachments(read.value())) return nullptr;
  std::shared_ptr<const nqp::BoundShaders> shaders;
  try {
    nqp::ShadingSetup setup;
    setup.sceneFile = kTextName;
    setup.material = nqp::chosenMaterial(read.value(), setup).name;
    shaders = std::make_shared<const nqp::BoundShaders>(read.value(), fixture().library, setup);
  } catch (const std::runtime_error&) {
    return nullptr;  // refused as the page refuses it
  }
  if (shaders->instances().size() > kMostInstances) return nullptr;
  std::unordered_map<const nqp::ShaderInstance*, double> calls;
  const double callsPerHit = callsPerCall(shaders->material(), calls);
  if (callsPerHit > kMostCallsPerHit) return nullptr;
  const StageChoice& stage = document.stage;
  const double rays = nqp::raysPerPixelBound(shaders->material(), stage.samplesPerPixel,
                                             stage.depth, stage.sampleFalloff) *
                      stage.width * stage.height;
  if (!(rays * callsPerHit <= kMostRaysPerDocument)) return nullptr;
  return shaders;
}

nqp::StageDescription descriptionOf(const StageChoice& stage) {
  nqp::StageDescription description;
  description.objects.secondSphere = stage.secondSphere;
  description.render.width = stage.width;
  description.render.height = stage.height;
  description.render.samplesPerPixel = stage.samplesPerPixel;
  description.render.threads = 1;  // tiles in a fixed order, and the budget taken in it
  description.depth = stage.depth;
  description.sampleFalloff = stage.sampleFalloff;
  return description;
}

struct Rendered {
  nqp::SampleSums sums;
  std::uint64_t rays = 0;
  bool cancelled = false;
};

// The setup's revision through the record, in the refinement's passes;
// called off after `cancelAfterTiles` tiles when that is above 0.
Rendered reshaded(nqp::RayRecord& record, std::uint64_t revision,
                  const std::shared_ptr<const nqp::RenderSetup>& setup, int cancelAfterTiles) {
  record.startRevision(revision, setup);
  nqp::RenderContext context = setup->context;
  nqp::Reshading reshading(record);
  context.tracing = &reshading;
  nqp::RenderSettings settings = setup->description.render;
  Rendered rendered{nqp::SampleSums(settings.width, settings.height)};
  std::atomic<bool> cancel{false};
  int tilesLeft = cancelAfterTiles;
  nqp::ProgressCallback countTiles;
  if (cancelAfterTiles > 0) {
    // Told of every tile, on the one rendering thread.
    settings.progressInterval = 0.0;
    countTiles = [&](const nqp::RenderProgress&) {
      if (--tilesLeft == 0) cancel = true;
    };
  }
  const int target = settings.samplesPerPixel;
  for (nqp::SampleRange range{0, 1}; range.first < target;
       range = {range.end, std::min(target, 2 * range.end)}) {
    const nqp::PassResult done =
        nqp::renderPass(context, settings, range, rendered.sums, &cancel, countTiles);
    rendered.rays += done.stats.rays;
    if (done.cancelled) {
      rendered.cancelled = true;
      break;
    }
  }
  return rendered;
}

Rendered fresh(const nqp::RenderSetup& setup) {
  const nqp::RenderSettings& settings = setup.description.render;
  Rendered rendered{nqp::SampleSums(settings.width, settings.height)};
  rendered.rays =
      nqp::renderPass(setup.context, settings, {0, settings.samplesPerPixel}, rendered.sums)
          .stats.rays;
  return rendered;
}

bool sameBits(const nqp::Rgba& x, const nqp::Rgba& y) {
  return nqp::sameBits(x.r, y.r) && nqp::sameBits(x.g, y.g) && nqp::sameBits(x.b, y.b) &&
         nqp::sameBits(x.a, y.a);
}

std::string colorText(const nqp::Rgba& c) {
  char text[160];
  std::snprintf(text, sizeof(text), "%a %a %a %a", static_cast<double>(c.r),
                static_cast<double>(c.g), static_cast<double>(c.b), static_cast<double>(c.a));
  return text;
}

void compare(const ChainDocument& document, const Rendered& reshade, const Rendered& full) {
  const std::string which = "document " + std::to_string(document.number);
  const std::vector<nqp::Rgba>& a = reshade.sums.sums;
  const std::vector<nqp::Rgba>& b = full.sums.sums;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameBits(a[i], b[i])) {
      const auto width = static_cast<std::size_t>(reshade.sums.width);
      violated("a re-shaded render's sums are a fresh render's, bit for bit",
               which + ", pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) +
                   "): re-shaded " + colorText(a[i]) + ", fresh " + colorText(b[i]));
    }
  }
  if (reshade.rays > full.rays) {
    violated(
        "a re-shade traces no more rays than a fresh render",
        which + ": " + std::to_string(reshade.rays) + " rays, fresh " + std::to_string(full.rays));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Chain chain = chainOf(std::string(reinterpret_cast<const char*>(data), size));
  // Kept across inputs too: only the objects make a stage, and a new one is
  // an Embree build.
  static std::shared_ptr<const nqp::RenderSetup> kept;
  nqp::RayRecord record(chain.budget);
  std::shared_ptr<const nqp::RenderSetup> recorded;  // the setup the record last started
  bool whole = false;                                // the record holds all of that setup's rays
  std::uint64_t revision = 0;
  for (const ChainDocument& document : chain.documents) {
    std::shared_ptr<const nqp::BoundShaders> shaders = boundDocument(document);
    if (shaders == nullptr) continue;
    auto setup = std::make_shared<const nqp::RenderSetup>(
        nqp::setUpRender(descriptionOf(document.stage), {}, std::move(shaders), kept.get()));
    kept = setup;
    const bool unchanged = whole && chain.budget == (nqp::kDefaultRecordMiB << 20) &&
                           nqp::changedInstances(*recorded, *setup) == std::uint32_t{0};
    const Rendered reshade = reshaded(record, ++revision, setup, document.cancelAfterTiles);
    recorded = setup;
    whole = !reshade.cancelled;
    if (reshade.cancelled) continue;
    compare(document, reshade, fresh(*setup));
    if (unchanged && reshade.rays != 0) {
      violated("a document re-shaded unchanged from a whole record traces no ray",
               "document " + std::to_string(document.number) + ": " + std::to_string(reshade.rays) +
                   " rays");
    }
  }
  return 0;
}
