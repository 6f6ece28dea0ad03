// The render worker's passes on their way out: the refinement that tells of
// them never waits for the session to read, up to the slots and the passes
// that may wait; and the session gets every pass told, in order, each with
// its own picture.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/io/descriptor.h"
#include "preview/io/image.h"
#include "preview/live/passPictures.h"
#include "preview/live/passSender.h"
#include "preview/live/refinement.h"
#include "preview/live/workerChannel.h"
#include "preview/live/workerMessages.h"

namespace nqp::testing {
namespace {

using std::chrono::seconds;

// A 3x2 picture whose every pixel says which pass it is.
std::shared_ptr<const Image> pictureOfPass(int pass) {
  auto image = std::make_shared<Image>(3, 2);
  for (Rgba& pixel : image->pixels) pixel = {static_cast<float>(pass), 0.5f, 0.25f, 1.0f};
  return image;
}

TEST(PassSender, PassesToldBeforeTheSessionReadsAnyAllComeInOrderWithTheirPictures) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  live::WorkerChannel worker(Descriptor{ends[0]}, {std::size_t{1} << 20, 64});
  live::WorkerChannel session(Descriptor{ends[1]}, {std::size_t{1} << 20, 64});
  const live::Refinement refinement(0);
  // Three fill the slots, one waits for a slot and four wait to be sent:
  // all told while the session reads nothing. The pass without a picture
  // (a revision begun) goes in its place among them.
  constexpr int kTold = 9;
  live::PassSender sender(worker);
  std::future<void> told = std::async(std::launch::async, [&] {
    sender.tell({7, 0, 0, 4, 0.0, false, nullptr}, refinement);
    for (int pass = 1; pass < kTold; ++pass) {
      sender.tell({7, pass, pass, 4, 0.0, pass == 1, pictureOfPass(pass)}, refinement);
    }
  });
  EXPECT_EQ(told.wait_for(seconds(30)), std::future_status::ready)
      << "the teller waited for the session to read";

  // Every message read, and its picture taken (which frees its slot),
  // before any is judged, so that a sender at fault fails rather than hangs.
  live::PictureIntake intake;
  std::vector<live::Wire> messages;
  std::vector<std::shared_ptr<const Image>> pictures;
  for (int read = 0; read < kTold; ++read) {
    std::optional<live::ChannelMessage> message = session.receive();
    ASSERT_TRUE(message);
    pictures.push_back(message->body.contains("slot")
                           ? intake.take(message->body, message->descriptors)
                           : nullptr);
    messages.push_back(std::move(message->body));
  }
  told.wait();
  for (int pass = 0; pass < kTold; ++pass) {
    SCOPED_TRACE("message " + std::to_string(pass));
    const live::Wire& body = messages[static_cast<std::size_t>(pass)];
    EXPECT_EQ(body.at("kind"), "pass");
    EXPECT_EQ(body.at("revision"), 7);
    EXPECT_EQ(body.at("pass"), pass);
    EXPECT_EQ(body.at("coarse"), pass == 1);
    const std::shared_ptr<const Image>& image = pictures[static_cast<std::size_t>(pass)];
    if (pass == 0) {
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 3);
    ASSERT_EQ(image->height, 2);
    for (const Rgba& pixel : image->pixels) {
      EXPECT_EQ(pixel.r, static_cast<float>(pass));
      EXPECT_EQ(pixel.g, 0.5f);
    }
  }
}

}  // namespace
}  // namespace nqp::testing
