// libFuzzer target: a scene file as nqpreview reads it. The input is the
// scene text; it is read against the preview's helper declarations, may
// $include the shipped declaration (or itself: a cycle), and every instance
// that reads cleanly gets its parameter block built. Properties: no crash and
// no hang (the runs pass -timeout), and every error carries a position that
// lies in the text it names.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "decl/block.h"
#include "decl/reader.h"
#include "fuzz/fuzzProperty.h"

namespace {

using fuzzing::fileText;
using fuzzing::violated;

constexpr const char* kSceneName = "scene.mi";
constexpr const char* kDeclarationName = "nq_rampReflection.mi";
constexpr const char* kHelpersName = "helpers.mi";

struct Fixture {
  std::string declaration = fileText(NQ_SHADER_DIR "/nq_rampReflection.mi");
  std::string helpersText = fileText(NQ_HELPERS_FILE);
  decl::Scene helpers;
};

const Fixture& fixture() {
  static const Fixture loaded = [] {
    Fixture f;
    const decl::MemoryIncludeResolver none;
    decl::Result<decl::Scene> helpers = decl::parseText(f.helpersText, kHelpersName, none);
    if (!helpers) violated("the helper declarations read", helpers.error().toString());
    f.helpers = std::move(helpers).value();
    return f;
  }();
  return loaded;
}

int lineCount(std::string_view text) {
  int lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// The error names one of the texts and a line and column within it.
void checkPosition(const decl::Error& error, std::string_view scene) {
  const decl::Position& at = error.position();
  std::string_view text;
  if (at.file == kSceneName) {
    text = scene;
  } else if (at.file == kDeclarationName) {
    text = fixture().declaration;
  } else {
    violated("an error names the file it is in", error.toString());
  }
  if (at.line < 1 || at.line > lineCount(text) || at.column < 1) {
    violated("an error's line and column lie in its file", error.toString());
  }
  if (error.message().empty()) violated("an error says what is wrong", error.toString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string scene(reinterpret_cast<const char*>(data), size);
  const Fixture& f = fixture();
  const decl::MemoryIncludeResolver resolver(
      std::map<std::string, std::string>{{kDeclarationName, f.declaration}, {kSceneName, scene}});

  decl::Result<decl::Scene> read = decl::parseText(scene, kSceneName, resolver, f.helpers);
  if (!read) {
    checkPosition(read.error(), scene);
    return 0;
  }
  if (const auto fault = decl::checkAttachments(read.value())) checkPosition(*fault, scene);
  for (const decl::Instance& instance : read.value().instances) {
    const decl::Declaration* declaration = read.value().findDeclaration(instance.declaration);
    if (declaration == nullptr) violated("a read instance has its declaration", instance.name);
    decl::Result<decl::ParameterBlock> block = decl::buildParameterBlock(*declaration, instance);
    if (!block) {
      checkPosition(block.error(), scene);
      continue;
    }
    for (const decl::AttachedParameter& attachment : block.value().attachments()) {
      if (attachment.offset >= block.value().size() || block.value().ghostOffset() == 0) {
        violated("an attachment lies in its block, behind a ghost offset", attachment.path);
      }
    }
  }
  return 0;
}
