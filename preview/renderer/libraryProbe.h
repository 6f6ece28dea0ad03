// A shader library tried before this process maps it. The dynamic loader
// trusts what it maps: a build whose dynamic section is corrupt crashes it
// (and with it a live server holding an edited document), and no check of
// the file short of loading it finds every such fault. So the library is
// loaded first in a short-lived child started afresh from a program that
// resolves the library's mi_* symbols as this process does (nqpreview
// itself, in its probe mode), which looks up the entry point and its version
// function, calls the latter and exits; only a library that passed is loaded
// here. The child is spawned, not forked: a fork of a threaded process may
// find the loader's lock held by another thread and must not call it. The
// child dies with the thread that started it, so that none outlives a
// process that is killed while it waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "preview/renderer/libraryWaits.h"

namespace nqp {

struct LibraryProbe {
  // Run as PROGRAM --probe-library FILE ENTRY; nqpreview, or, in a process
  // that is not nqpreview (a test), the built nqpreview. Required.
  std::filesystem::path program;
  std::string entryPoint;  // the shader; ENTRY and ENTRY_version are looked up
  std::chrono::milliseconds deadline = LibraryWaits{}.probeDeadline;
};

// The probe mode's argument, which --help does not list.
constexpr std::string_view kLibraryProbeMode = "--probe-library";

// Why the library `file` must not be loaded, as its loading in the child
// ended: the child's own refusal ("the shader library does not export
// nq_rampReflection_version", "cannot load the shader library: ..."), "the
// library crashed the loader (SIGSEGV) and was not loaded", or that it was
// stopped at the probe's deadline; nothing when it passed. With a
// `descriptor` (a build in memory that `file` names in this process), the
// child is handed it and loads it by its own name for it. Throws
// std::invalid_argument without a program, std::runtime_error when the
// child cannot be started.
std::optional<std::string> libraryProbeRefusal(const LibraryProbe& probe, const std::string& file,
                                               int descriptor = -1);

// In a child whose crash is its answer (the probe, the live render
// worker): no core file, and the default action for every crash signal,
// whatever handlers a sanitized build installed, which would turn the
// signal into an exit status.
void crashesEndTheProcess();

// The probe mode, in the child: argv is PROGRAM --probe-library FILE ENTRY.
// Exits 0 when the library passed, 1 with its refusal on stdout otherwise.
int runLibraryProbe(int argc, char** argv);

}  // namespace nqp
