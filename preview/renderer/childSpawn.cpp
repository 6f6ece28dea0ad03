/*
 * Prepares the file actions and attributes that a caller passes to posix_spawn, and frees them in
 * the destructor, so the object must outlive that call.
 */
#include "preview/renderer/childSpawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace nqp {

ChildSpawn::ChildSpawn(const std::vector<Handed>& handed, bool ownGroup) {
  posix_spawn_file_actions_init(&actions_);
  posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Starting at stderr keeps 0 to 2 open even when nothing is handed over.
  int highest = STDERR_FILENO;
  for (const Handed& descriptor : handed) {
    posix_spawn_file_actions_adddup2(&actions_, descriptor.from, descriptor.to);
    highest = std::max(highest, descriptor.to);
  }
  // Must follow the duplications, whose sources may lie in the closed range; with 3 as the highest
  // target, closing starts at 4.
  posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1);
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes_, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes_, flags);
}

ChildSpawn::~ChildSpawn() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

}  // namespace nqp
