// oneTBB hands a loop's tasks to its threads, and their work back to the
// loop's caller, through its own synchronisation, which ThreadSanitizer
// does not see (libtbb is not built with it): what a task reads of what the
// caller wrote before the loop, and what the caller reads after it of what
// the tasks wrote, would be reported as races. A TaskHandOver tells
// ThreadSanitizer of those two hand-overs and of nothing else, so that two
// tasks of one loop stay as unordered to it as they are. In other builds it
// does nothing.
#pragma once

#include "preview/base/threadSanitizer.h"

#ifdef NQ_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace nqp {

class TaskHandOver {
 public:
  // Before the loop: what the caller wrote up to here goes to the tasks.
  TaskHandOver() { release(&given_); }
  TaskHandOver(const TaskHandOver&) = delete;
  TaskHandOver& operator=(const TaskHandOver&) = delete;

  // At a task's start and at its end.
  void taken() { acquire(&given_); }
  void done() { release(&returned_); }
  // After the loop: what the tasks wrote comes back to the caller.
  void joined() { acquire(&returned_); }

 private:
#ifdef NQ_THREAD_SANITIZER
  static void acquire(char* at) { __tsan_acquire(at); }
  static void release(char* at) { __tsan_release(at); }
#else
  static void acquire(char* /*at*/) {}
  static void release(char* /*at*/) {}
#endif

  char given_ = 0;
  char returned_ = 0;
};

}  // namespace nqp
