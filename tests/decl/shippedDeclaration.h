// The shipped declaration file, read once for the tests that need it.
#pragma once

#include <gtest/gtest.h>

#include "decl/reader.h"

inline const decl::Declaration& shippedDeclaration() {
  static const decl::Result<decl::Scene> scene =
      decl::parseFile(NQ_SHADER_DIR "/nq_rampReflection.mi", decl::FileIncludeResolver());
  if (!scene) ADD_FAILURE() << scene.error().what();
  static const decl::Declaration none;
  const decl::Declaration* found =
      scene ? scene.value().findDeclaration("nq_rampReflection") : nullptr;
  if (found == nullptr) ADD_FAILURE() << "no declaration of nq_rampReflection";
  return found != nullptr ? *found : none;
}
