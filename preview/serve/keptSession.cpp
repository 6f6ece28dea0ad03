/*
 * Decides whether a scene's earlier session can be resumed, and then starts the keeping of this
 * run's. The constructor takes the lock, reads the state and leaves it in kept_ only when it
 * passes every check; keep() resumes from it or draws a new token. Both share file_, whose
 * emptiness means that nothing is to be written, and notes_, which gathers the lines to report.
 */
#include "preview/serve/keptSession.h"

#include <exception>
#include <utility>

#include "preview/serve/accessToken.h"

namespace nqp::serve {

namespace {

// What the state file holds beside the session: which file it is of, and
// of which nqpreview.
constexpr int kStateFormat = 1;

bool isToken(const live::Json& token) {
  return token.is_string() && token.get<std::string>().size() == 32 &&
         token.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

KeptSession::KeptSession(const std::filesystem::path& scene, const Keeping& keeping)
    : scene_(scene) {
  if (keeping.folder.empty()) return;
  const std::filesystem::path file = live::stateFileOf(keeping.folder, scene);
  try {
    lock_ = live::StateLock::take(file);
  } catch (const std::exception& e) {
    notes_.push_back(std::string("nqpreview: warning: the session is not kept: ") + e.what());
    return;
  }
  if (!lock_) {
    notes_.push_back("nqpreview: warning: another nqpreview serves " + scene_.string() +
                     " and keeps its session in " + file.string() +
                     ": this run's session is not kept");
    return;
  }
  // Set only once the lock is held, so the returns above leave it empty and keep() writes nothing.
  file_ = file;
  digest_ = live::sceneDigest(scene);
  std::optional<live::Json> state;
  try {
    state = live::readStateFile(file_);
  } catch (const std::exception& e) {
    setAside(std::string("it does not read: ") + e.what());
    return;
  }
  // Nothing to resume, but file_ stays set, so this run's session is still kept.
  if (!state) return;
  if (!state->is_object() || state->value("nqpreviewSession", live::Json()) != kStateFormat ||
      !isToken(state->value("token", live::Json()))) {
    setAside("it is not a session nqpreview kept");
  } else if (state->value("scene", "") != live::scenePathOf(scene)) {
    setAside("it is the session of " + state->value("scene", std::string("another file")));
  } else if (keeping.fresh) {
    // Asked before the digest is compared, so that a fresh start gives a plain note, not a
    // warning, even when the scene file has changed too.
    setAside("--fresh");
  } else if (state->value("sceneDigest", "") != digest_) {
    setAside("the scene file changed since");
  } else {
    kept_ = std::move(state);
  }
}

void KeptSession::setAside(const std::string& why) {
  try {
    const std::filesystem::path aside = live::setAside(file_);
    notes_.push_back("nqpreview: " + std::string(why == "--fresh" ? "" : "warning: ") +
                     "the session kept for " + scene_.string() + " is set aside as " +
                     aside.string() + " (" + why + "); this run starts from the file");
  } catch (const std::exception& e) {
    // A state that cannot be moved aside is not written over either.
    notes_.push_back(std::string("nqpreview: warning: the session is not kept: ") + e.what());
    file_.clear();
    lock_.reset();
  }
}

std::string KeptSession::keep(live::Session& session) {
  std::string token;
  if (kept_) {
    try {
      // When this throws, token is still empty and the run goes on with a new one.
      session.resume(*kept_);
      token = (*kept_)["token"].get<std::string>();
      notes_.push_back("nqpreview: resuming the session of " + scene_.string() + " kept in " +
                       file_.string() + " at revision " +
                       std::to_string((*kept_)["revision"].get<std::uint64_t>()) +
                       " (--fresh starts from the file)");
    } catch (const std::exception& e) {
      setAside(std::string("it does not apply to this run: ") + e.what());
    }
    kept_.reset();
  }
  if (token.empty()) token = newAccessToken();
  // Tested only now, because a setAside() that failed above has cleared it.
  if (!file_.empty()) {
    // These are the fields that the next run's constructor checks before it resumes.
    session.keepIn(file_, {{"nqpreviewSession", kStateFormat},
                           {"scene", live::scenePathOf(scene_)},
                           {"sceneDigest", digest_},
                           {"token", token}});
  }
  return token;
}

}  // namespace nqp::serve
