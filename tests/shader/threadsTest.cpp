// Calls on many threads at once give, bit for bit, what they give on one;
// tests/stress/ runs the same cases at sixteen threads × 100,000 calls.
#include "tests/shader/concurrency.h"

namespace {

TEST(Threads, EightThreadsGiveTheResultsOfOne) {
  concurrency::expectThreadsGiveTheResultsOfOne({8, 10000});
}

}  // namespace
