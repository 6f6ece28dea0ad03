// libFuzzer target: a scene as the live page holds it. The input is a scene
// text read as the server reads a pasted one (the shipped declaration and
// the helpers' known). Of every scene that reads, each instance's text (the
// instance and what it uses) must read back to the same instances, where
// the text declares no shader of its own; and the scene's JSON document
// must be taken back, through its text, as the same scene, when it has an
// nq_rampReflection instance to wear and its attachments hold, and with its
// elements' ids as the same ids; the seeds hold the largest and smallest
// floats of both signs.
#include <cstdint>
#include <map>
#include <string>

#include "decl/reader.h"
#include "fuzz/fuzzProperty.h"
#include "fuzz/knownDeclarations.h"
#include "preview/live/document.h"
#include "preview/live/miText.h"
#include "preview/live/requestError.h"

namespace {

using fuzzing::fileText;
using fuzzing::violated;

constexpr const char* kSceneName = "scene.mi";
constexpr const char* kDeclarationName = "nq_rampReflection.mi";
constexpr const char* kMaterialShader = "nq_rampReflection";

struct Fixture {
  std::string declaration = fileText(NQ_SHADER_DIR "/nq_rampReflection.mi");
  decl::Scene known;  // the helpers' and the shipped declarations
};

const Fixture& fixture() {
  static const Fixture loaded = [] {
    Fixture f;
    f.known = fuzzing::knownDeclarations(f.declaration);
    return f;
  }();
  return loaded;
}

// The scene's instances that `written` holds, in the scene's order.
decl::Scene namedIn(const decl::Scene& scene, const decl::Scene& written) {
  decl::Scene kept;
  for (const decl::Instance& instance : scene.instances) {
    if (written.findInstance(instance.name) != nullptr) kept.instances.push_back(instance);
  }
  return kept;
}

void checkText(const decl::Scene& scene, const std::string& material,
               const decl::IncludeResolver& resolver) {
  const std::string text = nqp::live::instanceText(scene, material, kDeclarationName);
  decl::Result<decl::Scene> back = decl::parseText(text, kSceneName, resolver, fixture().known);
  if (!back) violated("the written text reads", back.error().toString() + "\n" + text);
  if (back.value().findInstance(material) == nullptr) {
    violated("the written text holds its instance", text);
  }
  if (nqp::live::sceneJson(back.value(), material) !=
      nqp::live::sceneJson(namedIn(scene, back.value()), material)) {
    violated("the written text reads back as the same instances", text);
  }
}

void checkDocument(const decl::Scene& scene, const std::string& material) {
  nqp::live::Document document;
  document.scene.declarations = scene.declarations;
  const nqp::live::Json json = nqp::live::sceneJson(scene, material);
  // As the server writes it and a page sends it back: every number as the
  // text of its shortest decimal, read again as a double. A name that is not
  // UTF-8 (the server writes it replaced, and it cannot come back) is sent
  // as it is, the numbers then unwritten.
  nqp::live::Json sent = json;
  try {
    sent = nqp::live::Json::parse(json.dump());
  } catch (const nqp::live::Json::type_error&) {
  }
  try {
    nqp::live::applyDocumentJson({{"scene", sent}}, {}, kMaterialShader, document);
  } catch (const std::exception& e) {
    violated("a scene's own document is taken", e.what());
  }
  if (nqp::live::sceneJson(document.scene, document.material) != json) {
    violated("a scene's document is taken as the same scene", json.dump());
  }
  // Every element of an array of structs has an id, which it keeps when
  // the document with its ids is taken again.
  const nqp::live::Json identified =
      nqp::live::sceneJson(document.scene, document.material, &document.ids);
  nqp::live::Document again;
  again.scene.declarations = scene.declarations;
  try {
    nqp::live::applyDocumentJson({{"scene", identified}}, {}, kMaterialShader, again);
  } catch (const std::exception& e) {
    violated("a document with its ids is taken", e.what());
  }
  if (nqp::live::sceneJson(again.scene, again.material, &again.ids) != identified) {
    violated("a document's ids are kept", identified.dump());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{kDeclarationName, fixture().declaration}});
  decl::Result<decl::Scene> read = decl::parseText(text, kSceneName, resolver, fixture().known);
  if (!read) return 0;
  const decl::Scene& scene = read.value();
  // A shader the text declares itself is not written with its instances,
  // which the server could not bind either.
  if (scene.declarations.size() == fixture().known.declarations.size()) {
    for (const decl::Instance& instance : scene.instances)
      checkText(scene, instance.name, resolver);
  }
  if (decl::checkAttachments(scene)) return 0;
  for (auto it = scene.instances.rbegin(); it != scene.instances.rend(); ++it) {
    if (it->declaration == kMaterialShader) {
      checkDocument(scene, it->name);
      break;
    }
  }
  return 0;
}
