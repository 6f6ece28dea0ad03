// The file a session is kept in between runs of the server, one per scene
// file, in a folder of nqpreview's own under $XDG_STATE_HOME (or
// ~/.local/state). It holds the run's token, so the folder is 0700 and the
// file 0600; each write replaces it whole (a temporary file in the same
// folder, synced, renamed over it), so that a crash leaves the state before
// or the state after, never a part of one.
//
//   stateFolder()      the folder, from the environment's two variables
//   stateFileOf()      the file of a scene, named by its absolute path
//   sceneDigest()      what a scene file holds, to tell whether it changed
//   readStateFile()    the state kept, checked as outside input
//   writeStateFile()   the state replaced, atomically
//   setAside()         an old state moved beside, never dropped
//   StateLock          one server at a time keeps a scene's session
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "preview/live/document.h"

namespace nqp::live {

// The largest state file read back: far more than any document a page can
// send (kLargestRequestBody), and bounded all the same.
constexpr std::uintmax_t kLargestStateFile = std::uintmax_t{64} << 20;

// $XDG_STATE_HOME/nqpreview, or $HOME/.local/state/nqpreview when that is
// unset or not an absolute path (as the XDG base directories say); empty
// when neither gives an absolute folder.
std::filesystem::path stateFolder(const char* xdgStateHome, const char* home);

// FOLDER/session-UUID.json, the UUID a hash (RFC 4122 name-based, SHA-1)
// of the scene's absolute path with its links resolved, so that every
// name of one scene file keeps one session.
std::filesystem::path stateFileOf(const std::filesystem::path& folder,
                                  const std::filesystem::path& scene);

// The scene's absolute path as stateFileOf() names it.
std::string scenePathOf(const std::filesystem::path& scene);

// A hash of the scene file's bytes ("" when it does not read).
std::string sceneDigest(const std::filesystem::path& scene);

// The state in the file, or nothing when there is no file. Throws
// std::runtime_error saying why a file that is there cannot be used: not a
// regular file of this user's, larger than kLargestStateFile, not JSON.
std::optional<Json> readStateFile(const std::filesystem::path& file);

// Replaces the file with the state, creating the folder (0700) as needed;
// throws std::runtime_error saying what failed, the old file left whole.
void writeStateFile(const std::filesystem::path& file, const Json& state);

// Moves the file to FILE-STEM.before-YYYYMMDDTHHMMSSZ.json beside it (a
// number added when that is taken) and answers the new path; throws
// std::runtime_error when it cannot.
std::filesystem::path setAside(const std::filesystem::path& file);

// An exclusive lock on FILE.lock beside the state file, held for a
// server's run (the system lets it go however the process ends), so that
// two servers on one scene never write each other's state.
class StateLock {
 public:
  // The lock, or nothing when another process holds it; throws
  // std::runtime_error when the folder or the lock file cannot be made.
  // Temporary files a run that ended mid-write left behind are removed.
  static std::optional<StateLock> take(const std::filesystem::path& file);
  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

 private:
  explicit StateLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace nqp::live
