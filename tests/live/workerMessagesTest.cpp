// What the session and its render worker hand each other: a scene comes
// back with every value bit for bit and every position; a fault comes back
// as the kind it was; and what the session reads from the worker is held
// to its bounds (a message's length, depth and descriptors; a picture's
// file, sealed and of the picture's size; a pass's slot, handed over once,
// free again once taken).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "decl/error.h"
#include "decl/reader.h"
#include "liveTesting.h"
#include "preview/base/floatBits.h"
#include "preview/io/memoryFile.h"
#include "preview/live/document.h"
#include "preview/live/passPictures.h"
#include "preview/live/requestError.h"
#include "preview/live/workerChannel.h"
#include "preview/live/workerMessages.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

namespace fs = std::filesystem;
using live::Wire;

void expectSamePositions(const decl::ArgumentValue& a, const decl::ArgumentValue& b,
                         const std::string& where);

void expectSamePosition(const decl::Position& a, const decl::Position& b,
                        const std::string& where) {
  EXPECT_EQ(decl::toString(a), decl::toString(b)) << where;
}

void expectSamePositions(const decl::NamedList<decl::Argument>& a,
                         const decl::NamedList<decl::Argument>& b, const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    expectSamePosition(a[i].where, b[i].where, where + "." + a[i].name);
    expectSamePositions(a[i].value, b[i].value, where + "." + a[i].name);
  }
}

void expectSamePositions(const decl::ArgumentValue& a, const decl::ArgumentValue& b,
                         const std::string& where) {
  expectSamePosition(a.where, b.where, where);
  ASSERT_EQ(a.content.index(), b.content.index()) << where;
  if (const auto* attachment = std::get_if<decl::Attachment>(&a.content)) {
    expectSamePosition(attachment->where, std::get<decl::Attachment>(b.content).where, where);
  } else if (const auto* members = std::get_if<decl::StructArgument>(&a.content)) {
    expectSamePositions(members->members, std::get<decl::StructArgument>(b.content).members, where);
  } else if (const auto* elements = std::get_if<decl::ArrayArgument>(&a.content)) {
    const auto& others = std::get<decl::ArrayArgument>(b.content).elements;
    ASSERT_EQ(elements->elements.size(), others.size()) << where;
    for (std::size_t i = 0; i < others.size(); ++i) {
      expectSamePositions(elements->elements[i], others[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

// Every example and a scene of the values that JSON has no number for,
// through the wire: declarations the same (and where they are), instances
// the same value for value, bit for bit, and position for position.
TEST(WorkerMessages, AScenePassesWithEveryValueAndPosition) {
  const ScratchDirectory scratch;
  std::vector<fs::path> scenes;
  for (const auto& entry : fs::directory_iterator(NQ_EXAMPLES_DIR)) scenes.push_back(entry.path());
  scenes.push_back(scratch.write(
      "unusual.mi", sceneText("shader \"m\" \"nq_rampReflection\" (\"roughness\" -0, \"ramp\" [\n"
                              "  { \"position\" 1e-45, \"color\" -3.4028235e38 0 1e-40 } ])\n")));
  for (const fs::path& scene : scenes) {
    SCOPED_TRACE(scene.filename().string());
    const decl::FileIncludeResolver resolver({NQ_SHADER_DIR});
    decl::Result<decl::Scene> helpers = decl::parseFile(NQ_HELPERS_FILE, resolver);
    ASSERT_TRUE(helpers);
    decl::Result<decl::Scene> read = decl::parseFile(scene, resolver, helpers.value());
    ASSERT_TRUE(read) << read.error().what();
    const decl::Scene& sent = read.value();
    const decl::Scene came = live::sceneOfWire(Wire::parse(live::sceneWire(sent).dump()));

    ASSERT_EQ(came.declarations.size(), sent.declarations.size());
    for (std::size_t i = 0; i < sent.declarations.size(); ++i) {
      EXPECT_TRUE(decl::sameDeclaration(came.declarations[i], sent.declarations[i]))
          << sent.declarations[i].name;
      expectSamePosition(came.declarations[i].where, sent.declarations[i].where,
                         sent.declarations[i].name);
    }
    ASSERT_EQ(came.instances.size(), sent.instances.size());
    const std::string material = sent.instances.back().name;
    EXPECT_EQ(live::sceneJson(came, material), live::sceneJson(sent, material));
    for (std::size_t i = 0; i < sent.instances.size(); ++i) {
      expectSamePosition(came.instances[i].where, sent.instances[i].where, sent.instances[i].name);
      expectSamePositions(came.instances[i].arguments, sent.instances[i].arguments,
                          sent.instances[i].name);
    }
  }
  // A NaN or -0 is no JSON number: the bits go.
  decl::Scene odd;
  decl::Instance instance;
  instance.name = "odd";
  for (const float value : {std::numeric_limits<float>::quiet_NaN(), -0.0f}) {
    decl::Argument argument;
    argument.name = "s" + std::to_string(instance.arguments.size());
    argument.value.content = decl::Value(value);
    instance.arguments.push_back(argument);
  }
  odd.instances.push_back(instance);
  const decl::Scene back = live::sceneOfWire(Wire::parse(live::sceneWire(odd).dump()));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bitsOf(std::get<float>(
                  std::get<decl::Value>(back.instances[0].arguments[i].value.content))),
              bitsOf(std::get<float>(std::get<decl::Value>(instance.arguments[i].value.content))));
  }
}

TEST(WorkerMessages, AFaultComesBackAsTheKindItWas) {
  const auto roundTrip = [](const std::function<void()>& fault) {
    try {
      fault();
    } catch (...) {
      live::throwFault(Wire::parse(live::faultWire(std::current_exception()).dump()));
    }
  };
  try {
    roundTrip([] { throw live::RequestError("at most 4096", "stage.width"); });
    ADD_FAILURE() << "no fault";
  } catch (const live::RequestError& e) {
    EXPECT_EQ(std::string(e.what()), "at most 4096");
    EXPECT_EQ(e.field(), "stage.width");
  }
  try {
    roundTrip([] { throw decl::Error({"scene.instances[0].arguments.ramp", 0, 0}, "too large"); });
    ADD_FAILURE() << "no fault";
  } catch (const decl::Error& e) {
    EXPECT_EQ(e.position().file, "scene.instances[0].arguments.ramp");
    EXPECT_EQ(e.message(), "too large");
  }
  try {
    roundTrip([] { throw std::logic_error("no instance m"); });
    ADD_FAILURE() << "no fault";
  } catch (const live::RequestError&) {
    ADD_FAILURE() << "another kind";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "no instance m");
  }
}

Image picture(int width, int height) {
  Image image(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = {static_cast<float>(i), 0.5f, -1.0f, 1.0f};
  }
  return image;
}

// A picture is read from a file that holds exactly it and that no one can
// shrink any more (reading past the end of a file that shrank would end
// the server).
TEST(WorkerMessages, APictureIsReadOnlyFromASealedFileOfItsSize) {
  const Image image = picture(3, 2);
  const Wire size = live::imageSize(image);
  const Descriptor sealed = live::imageFile(image);
  EXPECT_TRUE(bitIdentical(live::imageOfFile(sealed.get(), size), image));

  const Descriptor unsealed = memoryFile("test picture", std::size_t{3} * 2 * sizeof(Rgba));
  const struct {
    const char* what;
    int file;
    Wire size;
  } refused[] = {
      {"a file whose size may change", unsealed.get(), size},
      {"a size the file does not hold", sealed.get(), {{"width", 3}, {"height", 3}}},
      {"a size beyond the page's", sealed.get(), {{"width", 4097}, {"height", 1}}},
      {"no size", sealed.get(), Wire::object()},
  };
  for (const auto& c : refused) {
    EXPECT_THROW(live::imageOfFile(c.file, c.size), live::WireFault) << c.what;
  }
}

// A pass's picture goes through a slot both sides map: the slot's file is
// handed over with the first picture it holds, taken again once the
// session has copied the picture out, and a larger picture gets a slot of
// its own in place of one too small.
TEST(WorkerMessages, APassPictureGoesThroughASlotHandedOverOnce) {
  live::PictureSlots slots;
  live::PictureIntake intake;
  const auto through = [&](const Image& image, std::vector<Descriptor>* handed) {
    const live::PictureSlots::Placed placed = slots.place(image);
    std::vector<Descriptor> files;
    if (placed.newFile >= 0) files.emplace_back(fcntl(placed.newFile, F_DUPFD_CLOEXEC, 0));
    const std::shared_ptr<const Image> taken = intake.take(placed.fields, files);
    if (handed != nullptr) *handed = std::move(files);
    return std::make_pair(placed, taken);
  };
  std::vector<Descriptor> first;
  const auto [placed, taken] = through(picture(4, 3), &first);
  EXPECT_EQ(first.size(), 1U);
  EXPECT_TRUE(bitIdentical(*taken, picture(4, 3)));
  for (int i = 0; i < 4; ++i) {
    const auto [again, next] = through(picture(4, 3), nullptr);
    EXPECT_EQ(again.fields["slot"], placed.fields["slot"]) << "taken, the slot is free again";
    EXPECT_EQ(again.newFile, -1) << "handed over once";
    EXPECT_TRUE(bitIdentical(*next, picture(4, 3)));
  }
  const auto [larger, big] = through(picture(8, 6), nullptr);
  EXPECT_NE(larger.fields["slot"], placed.fields["slot"]);
  EXPECT_GE(larger.newFile, 0);
  EXPECT_TRUE(bitIdentical(*big, picture(8, 6)));

  // A slot never handed over, or a picture larger than its slot, is the
  // worker's fault.
  EXPECT_THROW(intake.take({{"slot", 99}, {"width", 1}, {"height", 1}}, {}), live::WireFault);
  EXPECT_THROW(intake.take({{"slot", placed.fields["slot"]}, {"width", 64}, {"height", 64}}, {}),
               live::WireFault);
}

// A message framed as the channel frames one, with any number of
// descriptors, as a peer that keeps to no bound would send it.
void sendRaw(int socket, const Wire& body, const std::vector<int>& descriptors) {
  const std::string text = body.dump();
  std::string frame(4, '\0');
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(frame.data(), &length, sizeof(length));
  frame += text;
  iovec part{frame.data(), frame.size()};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
  std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  ASSERT_EQ(sendmsg(socket, &message, MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

// A message is refused as it is read when it is longer or deeper than the
// bounds or hands over too many descriptors; one within them arrives with
// its descriptors.
TEST(WorkerMessages, AMessageIsHeldToTheBoundsAsItIsRead) {
  Wire deep = Wire::array();
  for (int i = 0; i < 10; ++i) deep = Wire::array({deep});
  const struct {
    const char* what;
    Wire body;
    std::size_t descriptors;
    bool refused;
  } cases[] = {
      {"within the bounds", {{"kind", "pass"}}, 2, false},
      {"longer than the bound", {{"kind", std::string(2000, 'x')}}, 0, true},
      {"nested deeper", {{"kind", deep}}, 0, true},
      {"more descriptors", {{"kind", "pass"}}, live::kMostDescriptors + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    live::WorkerChannel sender(Descriptor{ends[0]}, {std::size_t{1} << 20, 64});
    live::WorkerChannel receiver(Descriptor{ends[1]}, {1024, 8});
    std::vector<Descriptor> files;
    std::vector<int> numbers;
    for (std::size_t i = 0; i < c.descriptors; ++i) {
      files.push_back(memoryFile("test descriptor", 1));
      numbers.push_back(files.back().get());
    }
    if (c.descriptors > live::kMostDescriptors) {
      // The sender keeps to the bound itself; a peer that does not is
      // refused as its message is read.
      EXPECT_FALSE(sender.send(c.body, numbers));
      sendRaw(ends[0], c.body, numbers);
    } else {
      ASSERT_TRUE(sender.send(c.body, numbers));
    }
    if (c.refused) {
      EXPECT_THROW(receiver.receive(), live::WireFault);
    } else {
      const std::optional<live::ChannelMessage> message = receiver.receive();
      ASSERT_TRUE(message);
      EXPECT_EQ(message->body, c.body);
      EXPECT_EQ(message->descriptors.size(), c.descriptors);
    }
  }
}

}  // namespace
}  // namespace nqp::testing
