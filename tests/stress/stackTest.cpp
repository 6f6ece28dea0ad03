// Reflections nest: a traced ray can reach a surface with this shader, whose
// call runs inside the first one. A chain of 64 such calls has to fit in a
// thread stack of 256 KiB, the scripted host's frames included.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/scriptedHost.h"

namespace {

constexpr int kDepth = 64;
constexpr std::size_t kStackBytes = std::size_t{256} * 1024;

// One surface of the chain: a mirror whose traced ray reaches the next
// surface; the last one shows its ramp color alone.
struct Surface {
  scripted::Script script;
  // The nested calls come from reflection rays, a type the shader shades.
  scripted::RenderState state{miRAY_REFLECT};
  scripted::ParamBlock block{{{0.5f, {0.5f, 0.5f, 0.5f, 1.0f}}}};
  miColor result{};
};

struct Chain {
  std::vector<std::unique_ptr<Surface>> surfaces;
  int deepest = 0;
  miBoolean answer = 0;

  Chain() {
    for (int level = 0; level < kDepth; ++level) surfaces.push_back(std::make_unique<Surface>());
    surfaces.back()->block.params()->rampOnly = 1;
    for (int level = 0; level + 1 < kDepth; ++level) {
      surfaces[static_cast<std::size_t>(level)]->script.onTrace =
          [this, level](unsigned, miColor* traced, miState*, const miVector*) {
            *traced = shade(level + 1);
          };
    }
  }

  miColor shade(int level) {
    Surface& surface = *surfaces[static_cast<std::size_t>(level)];
    if (level + 1 > deepest) deepest = level + 1;
    const miBoolean shaded =
        scripted::run(surface.script, &surface.result, surface.state, surface.block);
    if (level == 0) answer = shaded;
    return surface.result;
  }
};

void* shadeChain(void* chain) {
  static_cast<Chain*>(chain)->shade(0);
  return nullptr;
}

TEST(Stack, SixtyFourNestedCallsFitInA256KiBThread) {
  Chain chain;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, shadeChain, &chain), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  // The innermost surface gives its grey with its brightness as alpha; each
  // mirror around it multiplies by its grey and passes the traced alpha on.
  const float grey = 0.5f;
  miColor expected{grey, grey, grey, ((grey + grey) + grey) / 3.0f};
  for (int level = 1; level < kDepth; ++level) {
    expected = miColor{grey * (0.0f + expected.r), grey * (0.0f + expected.g),
                       grey * (0.0f + expected.b), expected.a};
  }
  EXPECT_EQ(chain.deepest, kDepth);
  EXPECT_EQ(chain.answer, 1);
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared.
  EXPECT_EQ(std::memcmp(&chain.surfaces.front()->result, &expected, sizeof expected), 0);
}

}  // namespace
