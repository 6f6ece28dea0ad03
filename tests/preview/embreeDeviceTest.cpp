// Embree's errors reach the user in Embree's words: the device records what
// its error callback reports, and a buffer Embree cannot make is an error,
// not a null pointer written through.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "preview/stage/embreeDevice.h"

namespace nqp {
namespace {

// What the call throws, or "" when it returns.
template <typename Call>
std::string thrown(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(EmbreeDevice, ReportsEmbreesOwnMessage) {
  const EmbreeDevice device;
  EXPECT_EQ(thrown([&] { device.check("building"); }), "");
  // Embree refuses a geometry type it does not know (3 is none) and says so.
  EXPECT_EQ(rtcNewGeometry(device.handle(), static_cast<RTCGeometryType>(3)), nullptr);
  EXPECT_EQ(thrown([&] { device.check("building"); }), "Embree: building: invalid geometry type");
}

TEST(EmbreeDevice, ABufferEmbreeCannotMakeIsAnError) {
  const EmbreeDevice device;
  const EmbreeGeometry geometry(rtcNewGeometry(device.handle(), RTC_GEOMETRY_TYPE_TRIANGLE));
  const struct {
    std::size_t count;
    std::string error;  // "" for a buffer made
  } cases[] = {
      {0, ""},  // an empty mesh still has its (empty) buffer
      {4, ""},
      {std::size_t{1} << 60,
       "Embree: cannot make a buffer of 1152921504606846976 items of 12 bytes: buffer too large"},
  };
  for (const auto& c : cases) {
    void* buffer = nullptr;
    EXPECT_EQ(thrown([&] {
                buffer = device.newBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX, RTC_FORMAT_FLOAT3,
                                          12, c.count);
              }),
              c.error)
        << c.count;
    EXPECT_EQ(buffer != nullptr, c.error.empty()) << c.count;
  }
}

}  // namespace
}  // namespace nqp
