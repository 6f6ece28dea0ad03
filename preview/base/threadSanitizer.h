// NQ_THREAD_SANITIZER is defined in a build with ThreadSanitizer (clang's
// -fsanitize=thread, or gcc's), for the few places that tell it what it
// cannot see of the libraries we use, which are not built with it.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NQ_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(NQ_THREAD_SANITIZER)
#define NQ_THREAD_SANITIZER 1
#endif
