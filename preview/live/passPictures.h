// The pictures of the render worker's passes on their way to the session:
// a few files in memory that both processes keep mapped and use again (a
// slot each), so that a pass costs one copy of its pixels on either side
// and no fresh pages; and the images the session copies them into, which
// get their pixels back for a later pass once the last holder of theirs
// lets go. A slot is full from when the worker puts a picture in it until
// the session has copied it out. Its size is sealed, so that the session
// never reads a mapping that the worker could shrink under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "preview/io/descriptor.h"
#include "preview/io/image.h"
#include "preview/io/memoryFile.h"
#include "preview/live/workerMessages.h"

namespace nqp::live {

// The worker's side.
class PictureSlots {
 public:
  // Where a picture was put: the message's fields for it ("slot", "width",
  // "height", and "forget", the slots retired), and the slot's file, to
  // hand over with the message the first time (-1 after that).
  struct Placed {
    Wire fields;
    int newFile = -1;
  };
  // Waits while every slot is full.
  Placed place(const Image& image);

 private:
  struct Slot {
    std::uint32_t number = 0;
    Descriptor file;
    MappedFile memory;
    std::size_t capacity = 0;
    bool handed = false;
  };
  std::vector<Slot> slots_;
  std::uint32_t made_ = 0;
};

// The session's side, for one worker: its slots, each mapped as it is
// first handed over.
class PictureIntake {
 public:
  PictureIntake();
  // The pass's picture, copied out of the slot the message names, which is
  // free again after; the slot's file comes with the message that first
  // names it. Throws WireFault for a slot, file or size that does not
  // check.
  std::shared_ptr<const Image> take(const Wire& message, const std::vector<Descriptor>& files);

 private:
  class Pool;
  std::map<std::uint32_t, MappedFile> slots_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace nqp::live
