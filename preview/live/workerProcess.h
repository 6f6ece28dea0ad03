// nqpreview --render-worker: the live session's render worker in a process
// of its own (renderWorker.h starts it). It is told the session's setup,
// then renders each job it is sent: loads the build the job names when it
// is new (tried in a child first, as every build is), binds the document
// to it, checks the ray bound and sets the render up (each fault its
// answer), then refines the revision (refinement.h) and tells of each pass,
// its pixels in a file in memory. The swatch, the ramp and the facing
// ratios are computed on a thread of their own, so that a job never waits
// for them. Every call of the library is counted on the pulse the session
// watches (workPulse.h), and the pulse names the build a fault would fall
// on: before a new build is loaded, no call of the old one is left under
// way. The worker ends when its socket closes, or with the thread that
// started it.
#pragma once

namespace nqp::live {

// argv is PROGRAM --render-worker; the socket is descriptor kWorkerSocket.
int runRenderWorker(int argc, char** argv);

}  // namespace nqp::live
