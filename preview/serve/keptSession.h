// How a run of the server starts on its scene: from the session that an
// earlier run kept for it (its document, revisions and token, so that an
// open page goes on by itself), or from the scene file with a new token;
// and what it says on stderr about which, and why.
//
// A kept session is resumed unless --fresh asks for the file, or the scene
// file changed since the session was kept (the file then wins), or it does
// not apply to this run (another library's declaration, a stage this run's
// options do not offer): then it is set aside beside the new one, never
// dropped, and stderr names where.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "preview/live/session.h"
#include "preview/live/stateFile.h"

namespace nqp::serve {

// Where a server keeps its session between runs.
struct Keeping {
  std::filesystem::path folder;  // live::stateFolder(); empty: not kept
  bool fresh = false;            // start from the scene file
};

class KeptSession {
 public:
  // Takes the scene's state file, reads it and decides; stderr's lines
  // come from notes().
  KeptSession(const std::filesystem::path& scene, const Keeping& keeping);

  // Resumes the session kept, when there is one to resume, and from then
  // on keeps the session's revisions in the file. Answers the run's token.
  std::string keep(live::Session& session);

  // What the run said about its session, one line each.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  void setAside(const std::string& why);

  std::filesystem::path scene_;
  std::filesystem::path file_;  // empty: the session is not kept
  std::optional<live::StateLock> lock_;
  std::optional<live::Json> kept_;  // the state to resume
  std::string digest_;              // of the scene file as this run read it
  std::vector<std::string> notes_;
};

}  // namespace nqp::serve
