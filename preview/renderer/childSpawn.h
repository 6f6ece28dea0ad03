// How nqpreview starts a program of its own as a child (the library's probe,
// the live session's render worker), whichever thread starts it: its input
// from /dev/null, the descriptors it is handed at their numbers and no other
// descriptor of this process (a server's sockets among them), every signal
// unblocked and as it is by default (this process ignores SIGXFSZ), and,
// where asked, a process group of its own.
#pragma once

#include <spawn.h>

#include <vector>

namespace nqp {

class ChildSpawn {
 public:
  // Descriptor `from` of this process as `to` of the child, in order.
  struct Handed {
    int from;
    int to;
  };

  ChildSpawn(const std::vector<Handed>& handed, bool ownGroup);
  ~ChildSpawn();
  ChildSpawn(const ChildSpawn&) = delete;
  ChildSpawn& operator=(const ChildSpawn&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace nqp
