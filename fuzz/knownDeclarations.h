// The declarations a scene text that the live page reads is bound against:
// the helper shaders' and the shipped one, read once as a scene.
#pragma once

#include <string>
#include <utility>

#include "decl/reader.h"
#include "fuzz/fuzzProperty.h"

namespace fuzzing {

inline decl::Scene knownDeclarations(const std::string& declaration) {
  const decl::MemoryIncludeResolver none;
  decl::Result<decl::Scene> known =
      decl::parseText(fileText(NQ_HELPERS_FILE) + declaration, "known.mi", none);
  if (!known) violated("the helper and shipped declarations read", known.error().toString());
  return std::move(known).value();
}

}  // namespace fuzzing
