// Many calls at once, at the load of a busy renderer: 16 threads, 100,000
// calls each, every result equal bit for bit to one thread's (the cases and
// the check are those of the shader suite's thread test). ThreadSanitizer
// runs this test.
#include "tests/shader/concurrency.h"

namespace {

TEST(Concurrency, SixteenThreadsGiveTheResultsOfOne) {
  concurrency::expectThreadsGiveTheResultsOfOne({16, 100000});
}

}  // namespace
