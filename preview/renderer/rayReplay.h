// Tracing one tile's eye samples through the record of the last render: a
// ray that the record holds with the same origin and direction bits (and,
// where its subtree drew on the sampler, the same draws before it) and
// whose subtree shaded no instance changed since brings back the recorded
// color, and the sampler moves on as that subtree moved it; any other ray is
// traced, its subtree answered from the record as far as it holds. A glossy
// direction that the same hit made from the same draws and shininess is
// answered too. Either way every answer is the one tracing gives, bit for
// bit. The rays of this render are recorded: where they stand as the old
// ones did (only the colors of rays traced again change), over the old
// ones; from the first that does not, in a new copy that replaces the old
// at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/renderer.h"
#include "preview/renderer/pathContext.h"
#include "preview/renderer/rayRecord.h"

namespace nqp {

struct Ray;

class RayReplay {
 public:
  RayReplay(RayRecord& record, std::size_t tile, SampleRange range);
  RayReplay(const RayReplay&) = delete;
  RayReplay& operator=(const RayReplay&) = delete;

  // Around each eye sample of the tile, in the order the pass takes them.
  void startEyeSample();
  void endEyeSample();
  // The current eye sample's ray when the record holds it: the camera, the
  // image size and the sample count are the recorded render's (a change of
  // any forgets the record), so it is the ray the camera would make.
  const RecordedRay* recordedEyeRay() const;
  // After the tile's last eye sample: its rays replace the recorded ones.
  void finish();

  // The color the ray brings back, as traceRay() gives it.
  Rgba trace(const PathContext& path, const Ray& ray);
  // Told of every instance the current ray's subtree runs.
  void noteShaded(std::uint32_t recordBit) { shaded_ |= recordBit; }
  // Told of each glossy direction the current hit asks for, before it is
  // made: the sampler's draws and the shininess.
  void noteGlossy(std::uint32_t draws, float shininess);
  // The direction noted last, when the record holds it as the next ray of
  // the hit's (same draws, same shininess bits); nullptr otherwise.
  const Vec3* recalledGlossy() const;

 private:
  // The recorded ray in next_'s place, when it is the same ray, moving
  // next_ past it and its subtree.
  const RecordedRay* recalled(const Ray& ray, std::uint32_t drawsBefore);
  std::uint32_t subtreeRays(const RecordedRay& ray) const;
  bool writing() const { return recording_ && !overflowed_; }
  // Room for one more element, taken from the budget as the vector grows.
  template <typename T>
  bool roomFor(std::vector<T>& values);
  void copySubtree(std::size_t first);
  // The rays from `end` on no longer stand as the old ones: the old ones
  // before it, brought up to date over themselves, start the new copy.
  void leaveInPlace(std::size_t end);
  // Writes the traced ray's color and subtree at its slot, in place while
  // the subtree stands as the old one did (`childrenEnd` where its old
  // rays' next would be).
  void close(std::size_t slot, Rgba color, const RaySubtree& subtree, std::size_t childrenEnd);
  void writeSubtree(RecordedRay& ray, std::vector<RaySubtree>& subtrees, const RaySubtree& subtree);
  // The new copy's subtrees, only those its rays refer to.
  void compactSubtrees();

  RayRecord& record_;
  std::size_t tile_;
  RecordedPass& old_;
  std::uint32_t changed_;         // instances changed since old_ was recorded
  std::uint32_t started_ = 0;     // eye samples started
  std::size_t sampleStart_ = 0;   // of the next eye sample's rays in old_
  std::size_t currentStart_ = 0;  // of the current one's
  std::size_t next_ = 0;          // the recorded rays the current subtree may take, in order
  std::size_t end_ = 0;
  std::uint32_t shaded_ = 0;                             // by the current ray's subtree so far
  std::uint32_t glossyDraws_ = RecordedRay::kNotGlossy;  // noted for the next ray
  float shininess_ = 0.0f;
  RecordedPass new_;
  std::size_t newSampleRays_ = 0;  // where the current eye sample's rays start in new_
  bool inPlace_ = true;            // the rays stand as the old ones so far
  bool recording_ = true;          // within the budget
  bool overflowed_ = false;        // the current eye sample's rays outgrew it
};

}  // namespace nqp
