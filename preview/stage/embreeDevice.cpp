#include "preview/stage/embreeDevice.h"

#include <stdexcept>

#include "preview/base/threadSanitizer.h"

namespace nqp {

namespace {

// For an error that comes without a message.
const char* errorName(RTCError code) {
  switch (code) {
    case RTC_ERROR_NONE:
      return "no error";
    case RTC_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION:
      return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU:
      return "unsupported CPU";
    case RTC_ERROR_CANCELLED:
      return "cancelled";
    case RTC_ERROR_UNKNOWN:
      break;
  }
  return "unknown error";
}

std::runtime_error failure(const std::string& doing, const std::string& error) {
  return std::runtime_error("Embree: " + doing + ": " +
                            (error.empty() ? "no reason given" : error));
}

}  // namespace

EmbreeDevice::EmbreeDevice() {
#ifdef NQ_THREAD_SANITIZER
  // Embree builds a stage on oneTBB's threads, whose hand-overs
  // ThreadSanitizer cannot see (nor, within Embree, can they be told of):
  // under it, Embree builds on the calling thread, and the renderer's own
  // tasks are checked on oneTBB's threads (taskHandOver.h).
  device_ = rtcNewDevice("threads=1");
#else
  device_ = rtcNewDevice(nullptr);
#endif
  if (device_ == nullptr) {
    // Before there is a device there is no callback: the code is all there is.
    throw std::runtime_error(std::string("Embree: cannot create the device: ") +
                             errorName(rtcGetDeviceError(nullptr)));
  }
  rtcSetDeviceErrorFunction(device_, recordError, this);
}

EmbreeDevice::~EmbreeDevice() { rtcReleaseDevice(device_); }

void EmbreeDevice::recordError(void* device, RTCError code, const char* message) {
  auto& self = *static_cast<EmbreeDevice*>(device);
  const std::lock_guard<std::mutex> lock(self.mutex_);
  // Later errors are often consequences of the first, so only that one is kept.
  if (!self.firstError_.empty()) return;
  // The fallback name keeps firstError_ from staying empty after an error without a message, since
  // check takes empty to mean that nothing went wrong.
  self.firstError_ = message != nullptr && *message != '\0' ? message : errorName(code);
}

std::string EmbreeDevice::firstError() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return firstError_;
}

void EmbreeDevice::check(const std::string& doing) const {
  const std::string error = firstError();
  if (!error.empty()) throw failure(doing, error);
}

void* EmbreeDevice::newBuffer(RTCGeometry geometry, RTCBufferType type, RTCFormat format,
                              std::size_t stride, std::size_t count) const {
  // The memory belongs to the geometry and goes with it, so the caller fills it but must not free
  // it.
  void* buffer = rtcSetNewGeometryBuffer(geometry, type, 0, format, stride, count);
  if (buffer == nullptr) {
    // For 3 items of 12 bytes this reads "Embree: cannot make a buffer of 3 items of 12 bytes: ",
    // followed by the reason.
    throw failure("cannot make a buffer of " + std::to_string(count) + " items of " +
                      std::to_string(stride) + " bytes",
                  firstError());
  }
  return buffer;
}

}  // namespace nqp
