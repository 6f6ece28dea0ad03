/*
 * Passes finished images from one process to another through numbered files that both keep mapped.
 * place() copies the pixels into a slot whose flag reads free, sets the flag and returns the
 * fields to send. take() finds or maps the slot of that number, copies the pixels into an image
 * from the pool and clears the flag. The messages must reach take() in the order place() made
 * them, since a slot's file comes only with the first message that names it.
 */
#include "preview/live/passPictures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "preview/base/limits.h"

namespace nqp::live {

namespace {

// Slots a worker keeps: a pass being put in one while the session copies
// the last out of another, and a coarse pass beside them.
constexpr std::size_t kSlots = 3;
// Images the session keeps to hand out again.
constexpr std::size_t kImagesKept = 4;

// At the front of each slot's file; the picture follows it.
struct SlotHeader {
  // 1 from place() until take() has copied the pixels out, then 0. It lies in the shared mapping,
  // so no message is needed to hand a slot back.
  std::atomic<std::uint32_t> full;
};
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(SlotHeader) <= kHeaderBytes);
// An atomic that used a lock would keep it in one process's own memory, where the other process
// could not see it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

SlotHeader& headerOf(const MappedFile& slot) { return *static_cast<SlotHeader*>(slot.data()); }
unsigned char* picturesOf(const MappedFile& slot) {
  return static_cast<unsigned char*>(slot.data()) + kHeaderBytes;
}

// Each side is widened before the multiplication, so that the product is not computed in int.
std::size_t pictureBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(Rgba);
}

}  // namespace

PictureSlots::Placed PictureSlots::place(const Image& image) {
  const std::size_t bytes = pictureBytes(image.width, image.height);
  Wire forget = Wire::array();
  Slot* chosen = nullptr;
  while (chosen == nullptr) {
    for (Slot& slot : slots_) {
      // The acquire pairs with the release in take(): once 0 is read here, the reader's copy is
      // over and the pixels may be overwritten.
      if (slot.capacity >= bytes &&
          headerOf(slot.memory).full.load(std::memory_order_acquire) == 0) {
        chosen = &slot;
        break;
      }
    }
    if (chosen != nullptr) break;
    // No free slot holds it: a new one, in place of a free one too small
    // when there are as many as there may be.
    if (slots_.size() == kSlots) {
      const auto tooSmall = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) {
        return headerOf(slot.memory).full.load(std::memory_order_acquire) == 0;
      });
      if (tooSmall == slots_.end()) {
        // Nothing signals a cleared flag across the processes, so it is polled.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      // The other side holds its own mapping of the retired slot, and drops it when it reads this
      // number.
      forget.push_back(tooSmall->number);
      slots_.erase(tooSmall);
    }
    Slot slot;
    // Numbers count up from 1 and are not given again to a later slot, so a retired number cannot
    // be mistaken for a new one.
    slot.number = ++made_;
    slot.capacity = bytes;
    slot.file = memoryFile("nqpreview pass pictures", kHeaderBytes + bytes, true);
    sealMemoryFileSize(slot.file.get());
    slot.memory = MappedFile::writable(slot.file.get(), kHeaderBytes + bytes);
    slots_.push_back(std::move(slot));
    chosen = &slots_.back();
  }
  // Relaxed is enough: take() never reads the flag, it goes by the message, which is sent only
  // after the pixels are in.
  headerOf(chosen->memory).full.store(1, std::memory_order_relaxed);
  std::memcpy(picturesOf(chosen->memory), image.pixels.data(), bytes);
  // The slot goes on owning the descriptor, and a later place() may retire the slot, so newFile is
  // to be sent before the next call.
  Placed placed{{{"slot", chosen->number}, {"width", image.width}, {"height", image.height}},
                chosen->handed ? -1 : chosen->file.get()};
  if (!forget.empty()) placed.fields["forget"] = forget;
  chosen->handed = true;
  return placed;
}

// Images of the session's that come back when their last holder lets go,
// to be handed out again while the size stays.
class PictureIntake::Pool : public std::enable_shared_from_this<Pool> {
 public:
  // A reused image still holds its old pixels; the caller has to overwrite them all, as take()
  // does.
  std::shared_ptr<Image> image(int width, int height) {
    std::unique_ptr<Image> image;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto same = std::find_if(kept_.begin(), kept_.end(), [&](const auto& kept) {
        return kept->width == width && kept->height == height;
      });
      if (same != kept_.end()) {
        image = std::move(*same);
        kept_.erase(same);
      }
    }
    if (!image) image = std::make_unique<Image>(width, height);
    // Weak, so that an image may outlive the pool: its deleter then frees it instead of giving it
    // back.
    const std::weak_ptr<Pool> home = weak_from_this();
    return {image.release(), [home](Image* done) {
              if (const std::shared_ptr<Pool> pool = home.lock()) {
                pool->giveBack(std::unique_ptr<Image>(done));
              } else {
                delete done;
              }
            }};
  }

 private:
  void giveBack(std::unique_ptr<Image> image) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The one given back longest ago goes first, so after a change of size four returned images of
    // the new size push out four old ones.
    if (kept_.size() == kImagesKept) kept_.erase(kept_.begin());
    kept_.push_back(std::move(image));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Image>> kept_;
};

PictureIntake::PictureIntake() : pool_(std::make_shared<Pool>()) {}

std::shared_ptr<const Image> PictureIntake::take(const Wire& message,
                                                 const std::vector<Descriptor>& files) {
  // Comes before the lookup, so that retired mappings go before a new one is made; a number not
  // held is passed over.
  if (const auto forget = message.find("forget"); forget != message.end()) {
    for (const Wire& number : forget->get<std::vector<Wire>>()) {
      slots_.erase(number.get<std::uint32_t>());
    }
  }
  const auto number = static_cast<std::uint32_t>(wireInteger(message, "slot", 1, UINT32_MAX));
  const auto width = static_cast<int>(wireInteger(message, "width", 1, kLargestPageSide));
  const auto height = static_cast<int>(wireInteger(message, "height", 1, kLargestPageSide));
  auto slot = slots_.find(number);
  if (slot == slots_.end()) {
    if (files.size() != 1) throw WireFault("a picture in a slot never handed over");
    const int file = files.front().get();
    // A file shorter than the header is refused too, since the flag is written through the
    // mapping.
    if (!sizeIsSealed(file) || fileSize(file) < kHeaderBytes) {
      throw WireFault("a picture slot whose size is not sealed");
    }
    slot = slots_.emplace(number, MappedFile::writable(file, fileSize(file))).first;
  }
  const std::size_t bytes = pictureBytes(width, height);
  // Measured against the mapped file itself, not against anything the message claims.
  if (kHeaderBytes + bytes > slot->second.size()) {
    throw WireFault("a picture larger than its slot");
  }
  std::shared_ptr<Image> image = pool_->image(width, height);
  std::memcpy(image->pixels.data(), picturesOf(slot->second), bytes);
  // Must come after the copy: a flag cleared sooner would let place() write the next picture over
  // the pixels still being read.
  headerOf(slot->second).full.store(0, std::memory_order_release);
  return image;
}

}  // namespace nqp::live
