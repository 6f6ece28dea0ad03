// An Embree device that reports its errors in Embree's own words: the
// device's error callback keeps the first error it reports, for the checks
// that turn it into an exception.
#pragma once

#include <embree3/rtcore.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace nqp {

// An Embree object, released when its owner goes, on the way out of a
// throw too.
template <typename Handle, void (*release)(Handle)>
struct EmbreeRelease {
  void operator()(Handle handle) const { release(handle); }
};
template <typename Handle, void (*release)(Handle)>
using EmbreeOwned = std::unique_ptr<std::remove_pointer_t<Handle>, EmbreeRelease<Handle, release>>;
using EmbreeScene = EmbreeOwned<RTCScene, rtcReleaseScene>;
using EmbreeGeometry = EmbreeOwned<RTCGeometry, rtcReleaseGeometry>;

class EmbreeDevice {
 public:
  // Throws std::runtime_error when Embree cannot make a device.
  EmbreeDevice();
  ~EmbreeDevice();
  EmbreeDevice(const EmbreeDevice&) = delete;
  EmbreeDevice& operator=(const EmbreeDevice&) = delete;

  RTCDevice handle() const { return device_; }

  // Throws std::runtime_error "Embree: <doing>: <Embree's message>" when
  // the device has reported an error.
  void check(const std::string& doing) const;

  // A new buffer of `count` items of `stride` bytes for the geometry; throws
  // as check() does when Embree hands back none.
  void* newBuffer(RTCGeometry geometry, RTCBufferType type, RTCFormat format, std::size_t stride,
                  std::size_t count) const;

 private:
  static void recordError(void* device, RTCError code, const char* message);
  std::string firstError() const;

  RTCDevice device_ = nullptr;
  // Embree may report from any thread that calls it.
  mutable std::mutex mutex_;
  std::string firstError_;  // empty while none was reported
};

}  // namespace nqp
