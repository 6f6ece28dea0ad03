// Faults that nqpreview finds in a scene while binding its instances are
// the scene reader's own errors (decl::Error), at the position of what is
// at fault, so that every scene fault reads "file:line:column: message".
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decl/error.h"
#include "previewTesting.h"
#include "tests/support/builtShading.h"

namespace nqp::testing {
namespace {

// nqp_checker declared with one parameter fewer than the helper reads.
constexpr const char* kShortCheckerDeclaration = R"(declare shader
    scalar "nqp_checker" (
        scalar "low",
        scalar "high"
    )
    version 1
end declare
)";

struct BindingFault {
  const char* what;
  const char* body;      // of scene.mi, after the include of the shader's declaration
  const char* material;  // --shader
  const char* helpers;   // the helper declarations, or nullptr for nqpreview's own
  const char* file;      // where the fault lies
  int line, column;
  const char* message;
};

const BindingFault kBindingFaults[] = {
    {"a material that is not a color shader",
     "shader \"cells\" \"nqp_checker\" ()\nshader \"a\" \"nq_rampReflection\" ()\n", "cells",
     nullptr, "scene.mi", 2, 8, "cells does not return a color and cannot shade a surface"},
    {"a helper nqpreview does not provide",
     "declare shader\n    color \"nqp_gradient\" ()\n    version 1\nend declare\n"
     "shader \"g\" \"nqp_gradient\" ()\n",
     "g", nullptr, "scene.mi", 6, 8, "nqpreview provides no helper shader nqp_gradient"},
    {"a helper declared otherwise than nqpreview reads it",
     "shader \"cells\" \"nqp_checker\" ()\n"
     "shader \"a\" \"nq_rampReflection\" (\"roughness\" = \"cells\")\n",
     "a", kShortCheckerDeclaration, "helpers.mi", 2, 12,
     "the declaration of nqp_checker does not match the helper shader nqpreview provides"},
};

TEST(BindingFaults, AreSceneReaderErrorsAtTheirPosition) {
  for (const BindingFault& fault : kBindingFaults) {
    const ScratchDirectory scratch;
    ShadingSetup setup = builtShading(scratch.write("scene.mi", sceneText(fault.body)));
    if (fault.helpers != nullptr) setup.helpersFile = scratch.write("helpers.mi", fault.helpers);
    setup.material = fault.material;
    std::optional<decl::Error> error;
    try {
      const BoundShaders shaders(setup);
    } catch (const decl::Error& e) {
      error = e;
    }
    ASSERT_TRUE(error.has_value()) << fault.what;
    EXPECT_EQ(error->position().file, (scratch.path() / fault.file).string()) << fault.what;
    EXPECT_EQ(error->position().line, fault.line) << fault.what;
    EXPECT_EQ(error->position().column, fault.column) << fault.what;
    EXPECT_EQ(error->message(), fault.message) << fault.what;
  }
}

}  // namespace
}  // namespace nqp::testing
