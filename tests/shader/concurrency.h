// Many calls at once, every result equal bit for bit to the result of the
// same case on one thread, over cases with attached parameters, every curve,
// mirror and glossy rays, declined shadow rays and nested calls. The
// parameter blocks are shared by all threads, as a renderer shares an
// instance's block; each thread has its own render states and host scripts.
// The shader suite runs it at a small load, the stress suite (and with it
// ThreadSanitizer) at a large one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "tests/shader/shading.h"

namespace concurrency {

struct Load {
  int threads;
  int callsPerThread;
};

constexpr int kCases = 24;

// Case i: 1 to 5 keys, every curve and one out of range, mirror and glossy,
// rampOnly now and then, some members attached, two cases on a shadow ray
// (declined once their attached scalars are read), and every third case's
// traced rays reach a surface that is shaded by a nested call.
struct Case {
  std::unique_ptr<scripted::ParamBlock> block;
  miVector normal;
  miInteger rayType;
  bool nested;
  bool lowersCount;
};

inline std::vector<scripted::Key> caseKeys(int i) {
  std::vector<scripted::Key> keys;
  const int count = 1 + i % 5;
  for (int k = 0; k < count; ++k) {
    const float t = static_cast<float>((i * 7 + k * 5) % 11) / 10.0f;
    keys.push_back(
        {t, {0.1f * static_cast<float>(k + 1), 0.5f, 0.05f * static_cast<float>(i), 1.0f}});
  }
  return keys;
}

inline Case makeCase(int i) {
  Case c{std::make_unique<scripted::ParamBlock>(caseKeys(i), i % 3),
         {},
         i % 12 == 5 ? miRAY_SHADOW : miRAY_REFLECT,
         i % 3 == 0,
         i % 4 == 1};
  nq_rampReflection_params* params = c.block->params();
  params->interpolation = i % 6;
  params->rampOnly = i % 7 == 6 ? 1 : 0;
  params->roughness = i % 2 == 0 ? 0.0f : 0.125f * static_cast<float>(i % 8);
  params->samples = 1 + i % 6;
  if (i % 4 == 1) {
    c.block->attach(&params->roughness, 0.25f);
    c.block->attach(&params->samples, miInteger{4});
    c.block->attach(&c.block->key(0)->color, miColor{0.75f, 0.25f, 0.5f, 1.0f});
  }
  const float tilt = static_cast<float>(i) / static_cast<float>(kCases);
  c.normal = {0.0f, tilt, 1.0f - tilt};
  return c;
}

struct Answer {
  miBoolean shaded;
  miColor color;
};

inline bool sameAnswer(const Answer& a, const Answer& b) {
  return a.shaded == b.shaded && sameBits(a.color, b.color);
}

// One thread's host side of every case: a script and a render state for the
// case's own call, and for the surface that its nested call shades.
class Shading {
 public:
  explicit Shading(std::vector<Case>& cases) : cases_(cases), calls_(cases.size()) {
    leafBlock_.params()->roughness = 0.5f;
    leafBlock_.params()->samples = 2;
    leafScript_.traced = {{0.25f, 0.5f, 1.0f, 0.5f}, {1.0f, 0.75f, 0.5f, 0.25f}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      CaseCall& call = calls_[i];
      call.state.state.type = c.rayType;
      call.state.shader.ghost_offs = c.block->ghostOffset();
      call.script.cameraNormal = c.normal;
      call.script.traced = {{0.5f, 0.25f, 0.75f, 1.0f}, {0.125f, 0.5f, 0.25f, 0.5f}};
      call.script.glossyDirections = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.6f, 0.8f}};
      if (c.lowersCount) call.script.sampler = scripted::lowerCountAt(1, 3);
      if (c.nested) {
        call.script.onTrace = [this](unsigned, miColor* traced, miState*, const miVector*) {
          ++nestedCalls_;
          scripted::run(leafScript_, traced, leafState_, leafBlock_);
        };
      }
    }
  }

  Answer shade(std::size_t i) {
    Answer answer{0, {-1.0f, -1.0f, -1.0f, -1.0f}};
    answer.shaded =
        scripted::run(calls_[i].script, &answer.color, calls_[i].state, *cases_[i].block);
    return answer;
  }

  // Calls of `fn` in the latest call of each case.
  std::size_t hostCalls(scripted::Fn fn) const {
    std::size_t calls = 0;
    for (const CaseCall& call : calls_) calls += call.script.count(fn);
    return calls;
  }
  std::size_t nestedCalls() const { return nestedCalls_; }

 private:
  // Nested calls come from reflection rays, a type the shader shades.
  struct CaseCall {
    scripted::Script script;
    scripted::RenderState state{miRAY_REFLECT};
  };
  std::vector<Case>& cases_;
  std::vector<CaseCall> calls_;
  scripted::Script leafScript_;
  scripted::RenderState leafState_{miRAY_REFLECT};
  scripted::ParamBlock leafBlock_{{{0.5f, {0.5f, 1.0f, 0.25f, 1.0f}}}};
  std::size_t nestedCalls_ = 0;
};

inline void expectThreadsGiveTheResultsOfOne(Load load) {
  std::vector<Case> cases;
  cases.reserve(kCases);
  for (int i = 0; i < kCases; ++i) cases.push_back(makeCase(i));

  std::vector<Answer> reference;
  Shading alone(cases);
  for (std::size_t i = 0; i < cases.size(); ++i) reference.push_back(alone.shade(i));

  const auto threadCount = static_cast<std::size_t>(load.threads);
  std::vector<long> mismatches(threadCount, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      Shading shading(cases);
      for (int k = 0; k < load.callsPerThread; ++k) {
        const auto i = (static_cast<std::size_t>(k) * 7 + t) % cases.size();
        if (!sameAnswer(shading.shade(i), reference[i])) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  // The cases do what they are meant to: attached members, glossy sampling,
  // nested calls, declined rays.
  EXPECT_GT(alone.hostCalls(scripted::Fn::phen_eval), 0u);
  EXPECT_GT(alone.hostCalls(scripted::Fn::sample), 0u);
  EXPECT_GT(alone.hostCalls(scripted::Fn::reflection_dir), 0u);
  EXPECT_GT(alone.nestedCalls(), 0u);
  EXPECT_TRUE(std::any_of(reference.begin(), reference.end(),
                          [](const Answer& answer) { return answer.shaded == 0; }));
}

}  // namespace concurrency
