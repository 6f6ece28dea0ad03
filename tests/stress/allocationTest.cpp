// No shader call allocates: this executable replaces the allocation
// functions of the whole process with counting ones and counts, on every
// path, while the shader runs. The host's own records are made before the
// counted call (a first call sizes them), so any count is the shader's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/shaderPaths.h"

// glibc's own allocator, which the counting replacements below forward to;
// the names are glibc's.
extern "C" {
void* __libc_malloc(std::size_t size);                     // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* pointer, std::size_t size);     // NOLINT(bugprone-reserved-identifier)
void __libc_free(void* pointer);                           // NOLINT(bugprone-reserved-identifier)
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

// Allocation functions called while `body` runs, on any thread.
template <typename Body>
long allocationsDuring(Body body) {
  allocations = 0;
  counting = true;
  body();
  counting = false;
  return allocations;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
  note();
  return __libc_malloc(size);
}
// Parameters named as glibc's declarations name them.
void* calloc(std::size_t nmemb, std::size_t size) noexcept {
  note();
  return __libc_calloc(nmemb, size);
}
void* realloc(void* ptr, std::size_t size) noexcept {
  note();
  return __libc_realloc(ptr, size);
}
void free(void* ptr) noexcept {
  note();
  __libc_free(ptr);
}
}  // extern "C"

void* operator new(std::size_t size) {
  note();
  if (void* pointer = __libc_malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept {
  note();
  __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t /*size*/) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t /*size*/) noexcept { operator delete(pointer); }

namespace {

TEST(NoAllocation, TheCountSeesEveryAllocationFunction) {
  void* volatile block = nullptr;
  EXPECT_EQ(allocationsDuring([&] { block = std::malloc(16); }), 1);
  EXPECT_EQ(allocationsDuring([&] { block = std::realloc(block, 32); }), 1);
  EXPECT_EQ(allocationsDuring([&] { std::free(block); }), 1);
  EXPECT_EQ(allocationsDuring([&] { block = std::calloc(2, 8); }), 1);
  std::free(block);
  int* volatile value = nullptr;
  EXPECT_GE(allocationsDuring([&] { value = new int(7); }), 1);
  delete value;
}

TEST(NoAllocation, NoPathOfTheShaderAllocates) {
  for (const paths::PathSetup& setup : paths::namedPaths()) {
    paths::PathCall call(setup);
    call.run();
    EXPECT_EQ(allocationsDuring([&] { call.run(); }), 0) << setup.name;
  }
}

}  // namespace
