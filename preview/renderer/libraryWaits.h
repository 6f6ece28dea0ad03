// How long nqpreview waits on a shader library: for the child that tries
// each build before it is loaded (libraryProbe.h), between two looks at the
// library's file for a rebuild (the live session), and for a call of the
// library's code in the live session's render worker. Tests set short ones.
#pragma once

#include <chrono>

namespace nqp {

struct LibraryWaits {
  // The child is stopped after this long: a library whose loading or
  // version function does not return is refused rather than waited for.
  std::chrono::milliseconds probeDeadline{5000};
  // A rebuild is loaded at most this long after its file is in place.
  std::chrono::milliseconds poll{250};
  // A call that takes no step for this long (workPulse.h) is a build that
  // hangs: the render worker is stopped and a fresh one started; 0 watches
  // no call.
  std::chrono::milliseconds stall{3000};
};

}  // namespace nqp
