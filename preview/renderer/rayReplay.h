// Tracing one tile's eye samples through the record of the last render: a
// ray that the record holds as the same ray (the same kind of direction
// from the same hit, the same direction where one is kept, and the same
// draws before it) and whose subtree ran no instance changed since brings
// back the recorded color, and the sampler moves on as that subtree moved
// it; the same ray whose subtree ran a changed instance is shaded again at
// its recorded hit, without tracing it, and its subtree answered from the
// record as far as it holds; any other ray is traced. A glossy direction
// that the same hit makes from the same draws and shininess is answered
// too. Either way every answer is the one tracing gives, bit for bit. The
// rays of this render are recorded: where they stand as the old ones did
// (only colors and what subtrees say change), over the old ones; from the
// first that does not, in a new copy that replaces the old at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "preview/renderer/pathContext.h"
#include "preview/renderer/rayRecord.h"
#include "preview/renderer/recordedRay.h"
#include "preview/renderer/tileTracer.h"

namespace nqp {

class RayReplay : public TileTracer {
 public:
  RayReplay(RayRecord& record, std::size_t tile, SampleRange range);
  RayReplay(const RayReplay&) = delete;
  RayReplay& operator=(const RayReplay&) = delete;

  // An eye sample's ray and sampler are made only when it is traced: the
  // camera, the image size and the sample count are the recorded render's
  // (a change of any forgets the record). A pixel whose samples so far all
  // met nothing that wears the shader is recorded as its sum.
  void addEyeSamples(const RenderContext& render, ShadingStats& stats, const PixelRange& pixel,
                     Rgba& sum) override;
  void traceReflection(const PathContext& path, const SurfacePoint& from, Vec3 asked,
                       DirectionKind kind, miColor& result) override;
  Vec3 glossyDirection(const PathContext& path, const SurfacePoint& surface,
                       float shininess) override;
  void noteShaded(std::uint32_t recordBit) override { level_.shaded |= recordBit; }
  // After the tile's last eye sample: its rays replace the recorded ones.
  void finish();

 private:
  static constexpr std::uint32_t kNoGlossy = 0xffffffffu;
  static constexpr std::size_t kNowhere = ~std::size_t{0};

  // The ray being shaded: what the old record holds of its children, and
  // what this render's children have done so far.
  struct Level {
    // Its old children: the bytes [next, end), and the draws before the next
    // of them, which follow from the record where the old ray was regular
    // (`recalls`).
    std::size_t next = 0;
    std::size_t end = 0;
    std::uint32_t recordedDraws = 0;
    bool recalls = false;
    float shininess = 0.0f;
    // This render's: the instances its subtree ran, the draws before its
    // next child, the draws when a glossy direction was made and not yet
    // traced, and whether its children stay regular (rayMark::kRegular).
    std::uint32_t shaded = 0;
    std::uint32_t draws = 0;
    std::uint32_t glossyAt = kNoGlossy;
    float madeShininess = 0.0f;
    bool shininessMade = false;
    bool regular = true;
  };

  // The color of a plain ray (the environment or the ground) that the
  // record holds as this one, written into `color`; false where the record
  // holds no such ray. The most common answer by far, and so apart from the
  // rest of follow(), which would make its every call costlier.
  bool answeredPlain(DirectionKind kind, const Vec3* asked, std::uint32_t drawsBefore,
                     miColor& color);
  // The ray of the kind, made only when it is traced or shaded again.
  template <typename MakeRay>
  [[gnu::noinline]] Rgba follow(const PathContext& path, DirectionKind kind, const Vec3* asked,
                                std::uint32_t drawsBefore, MakeRay makeRay);
  // A glossy direction made from the next two draws.
  [[gnu::noinline]] static Vec3 madeGlossy(const PathContext& path, const SurfacePoint& surface,
                                           float shininess);
  // The recorded ray at `position`, whose subtree ran a changed instance,
  // shaded again at its hit.
  Rgba shadeAgain(const PathContext& path, const Ray& ray, const RecordedRay& old,
                  std::size_t position, std::uint32_t drawsBefore);
  // The ray traced and recorded afresh.
  Rgba traceAfresh(const PathContext& path, const Ray& ray, std::uint32_t drawsBefore);
  // Shades the hit with the ray's subtree recorded below the ray's own
  // bytes at `slot` (kNowhere where nothing is written), its old children
  // those of `children`, and writes what its subtree says.
  Rgba shadeBelow(const PathContext& path, const Ray& ray, const Hit& hit, const Level& children,
                  std::size_t slot, std::uint8_t mark);
  // Sample `index` of the pixel, recorded in old_ or not; the pixel's
  // pattern is made the first time a sample's ray is.
  Rgba eyeSample(const RenderContext& render, ShadingStats& stats, const PixelRange& pixel,
                 std::uint32_t index, bool recorded, std::optional<PixelSamples>& pattern);
  void noteChild(DirectionKind kind, std::uint32_t drawsBefore);
  // After the pixel's samples, which ran the instances `shaded`.
  void endPixel(const PixelRange& pixel, std::uint32_t shaded, Rgba sum);

  bool writing() const { return recording_ && !overflowed_; }
  // Room for `bytes` more at the end of the new copy, taken from the budget
  // as it grows; nullptr, and the eye sample overflowed, where there is none.
  unsigned char* appended(std::size_t bytes);
  // Copies the old bytes [at, at + bytes) to the end of the new copy; where
  // they went.
  std::size_t copied(std::size_t at, std::size_t bytes);
  // The rays from `end` on no longer stand as the old ones: the old ones
  // before, brought up to date over themselves, start the new copy.
  void leaveInPlace(std::size_t end);
  // Writes what the ray's subtree says at `slot` once its children are
  // shaded: in place while its subtree stands as the old one did (its old
  // children were all read).
  void close(std::size_t slot, std::uint8_t mark, Rgba color, RaySubtree subtree,
             const Level& children);

  RayRecord& record_;
  std::size_t tile_;
  RecordedPass& old_;
  unsigned char* oldBytes_;    // which the replay writes over in place, never moves
  std::uint32_t changed_;      // instances changed since old_ was recorded
  std::uint32_t plainBefore_;  // the tile's pixels whose samples before the range ran none
  std::uint32_t plain_ = 0;    // and with those of the range
  std::uint32_t samplesPerPixel_;
  std::uint32_t oldPixels_;  // recorded in old_
  std::uint32_t started_ = 0;
  // Where the next pixel's rays start in old_, and the current one's.
  std::size_t oldAt_ = 0;
  std::size_t pixelStart_ = 0;
  Level level_;
  // The old ray whose direction the last glossy direction made was, and the
  // draws after it.
  std::size_t answeredAt_ = kNowhere;
  std::uint32_t answeredDraws_ = 0;
  RecordedPass new_;
  std::size_t newPixelStart_ = 0;  // where the current pixel's rays start in new_
  bool inPlace_ = true;            // the rays stand as the old ones so far
  bool recording_ = true;          // within the budget
  bool overflowed_ = false;        // the current pixel's rays outgrew it
};

// A pass's tiles traced through the record: each with its RayReplay.
class Reshading : public TileTracing {
 public:
  explicit Reshading(RayRecord& record) : record_(record) {}
  void traceTile(std::size_t tile, SampleRange range,
                 const std::function<void(TileTracer&)>& work) override;

 private:
  RayRecord& record_;
};

}  // namespace nqp
