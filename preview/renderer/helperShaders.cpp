#include "preview/renderer/helperShaders.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "decl/error.h"
#include "decl/layout.h"

namespace nqp {

namespace {

struct CheckerParameters {
  miScalar low;
  miScalar high;
  miScalar size;
};

struct NoiseParameters {
  miColor color1;
  miColor color2;
  miScalar size;
};

// Where a coordinate, in cells, falls on the lattice: the cell and how far
// across it. Beyond 2^61 cells (a size near 0, where every float is a whole
// number of cells anyway) a point lies at the start of the last cell, so
// that no size makes a cell index, or the sum of three, overflow.
struct LatticeCoordinate {
  std::int64_t cell;
  float fraction;
};

LatticeCoordinate latticeCoordinate(float v) {
  constexpr std::int64_t kLastCell = std::int64_t{1} << 61;
  const float down = std::floor(v);
  if (!(std::fabs(down) < static_cast<float>(kLastCell)))
    return {down > 0.0f ? kLastCell : -kLastCell, 0.0f};
  return {static_cast<std::int64_t>(down), v - down};
}

// A 3D lattice cell of edge `size` around the point.
struct Cell {
  std::int64_t x, y, z;
};

Cell cellOf(const miVector& p, float size) {
  const auto at = [size](float v) { return latticeCoordinate(v / size).cell; };
  return {at(p.x), at(p.y), at(p.z)};
}

// A hash of a lattice point to [0, 1].
float latticeValue(std::int64_t x, std::int64_t y, std::int64_t z) {
  auto h = static_cast<std::uint64_t>(x) * 0x9e3779b97f4a7c15ull ^
           static_cast<std::uint64_t>(y) * 0xc2b2ae3d27d4eb4full ^
           static_cast<std::uint64_t>(z) * 0x165667b19e3779f9ull;
  h = (h ^ (h >> 31u)) * 0xbf58476d1ce4e5b9ull;
  h ^= h >> 29u;
  return static_cast<float>(h >> 40u) * 0x1p-24f;
}

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Value noise: lattice values blended with smoothstep weights, in [0, 1].
float valueNoise(const miVector& p, float size) {
  const LatticeCoordinate x = latticeCoordinate(p.x / size);
  const LatticeCoordinate y = latticeCoordinate(p.y / size);
  const LatticeCoordinate z = latticeCoordinate(p.z / size);
  const std::int64_t ix = x.cell;
  const std::int64_t iy = y.cell;
  const std::int64_t iz = z.cell;
  const float tx = smoothstep(x.fraction);
  const float ty = smoothstep(y.fraction);
  const float tz = smoothstep(z.fraction);
  float planes[2];
  for (int k = 0; k < 2; ++k) {
    const float v00 = lerp(latticeValue(ix, iy, iz + k), latticeValue(ix + 1, iy, iz + k), tx);
    const float v10 =
        lerp(latticeValue(ix, iy + 1, iz + k), latticeValue(ix + 1, iy + 1, iz + k), tx);
    planes[k] = lerp(v00, v10, ty);
  }
  return lerp(planes[0], planes[1], tz);
}

// A cell size that is not positive, or NaN, makes one cell of everything.
bool usableSize(float size) { return size > 0.0f && std::isfinite(size); }

miBoolean nqpChecker(void* result, miState* state, void* parameters) {
  auto* p = static_cast<CheckerParameters*>(parameters);
  const float low = *parameterValue(state, &p->low);
  const float high = *parameterValue(state, &p->high);
  const float size = *parameterValue(state, &p->size);
  float value = low;
  if (usableSize(size)) {
    const Cell c = cellOf(*intersectionPoint(state), size);
    if (((c.x + c.y + c.z) & 1) != 0) value = high;
  }
  *static_cast<miScalar*>(result) = value;
  return 1;
}

miBoolean nqpNoise(void* result, miState* state, void* parameters) {
  auto* p = static_cast<NoiseParameters*>(parameters);
  const miColor c1 = *parameterValue(state, &p->color1);
  const miColor c2 = *parameterValue(state, &p->color2);
  const float size = *parameterValue(state, &p->size);
  const float t = usableSize(size) ? valueNoise(*intersectionPoint(state), size) : 0.0f;
  *static_cast<miColor*>(result) = {lerp(c1.r, c2.r, t), lerp(c1.g, c2.g, t), lerp(c1.b, c2.b, t),
                                    lerp(c1.a, c2.a, t)};
  return 1;
}

struct HelperMember {
  const char* name;
  decl::Kind kind;
  std::size_t offset;
};

struct Helper {
  const char* name;
  HelperFunction function;
  std::size_t blockSize;
  HelperMember members[3];
};

const Helper kHelpers[] = {
    {"nqp_checker",
     nqpChecker,
     sizeof(CheckerParameters),
     {{"low", decl::Kind::Scalar, offsetof(CheckerParameters, low)},
      {"high", decl::Kind::Scalar, offsetof(CheckerParameters, high)},
      {"size", decl::Kind::Scalar, offsetof(CheckerParameters, size)}}},
    {"nqp_noise",
     nqpNoise,
     sizeof(NoiseParameters),
     {{"color1", decl::Kind::Color, offsetof(NoiseParameters, color1)},
      {"color2", decl::Kind::Color, offsetof(NoiseParameters, color2)},
      {"size", decl::Kind::Scalar, offsetof(NoiseParameters, size)}}},
};

// The declaration must lay out exactly the members the helper's struct has.
void checkLayout(const Helper& helper, const decl::Declaration& declaration) {
  const decl::TypeLayout layout = decl::layoutOf(declaration);
  bool matches =
      layout.size == helper.blockSize && layout.members.size() == std::size(helper.members);
  for (const HelperMember& member : helper.members) {
    const decl::MemberLayout* found = layout.findMember(member.name);
    matches = matches && found != nullptr && found->type.kind == member.kind &&
              found->offset == member.offset;
  }
  if (!matches) {
    throw decl::Error(declaration.where,
                      std::string("the declaration of ") + helper.name +
                          " does not match the helper shader nqpreview provides");
  }
}

}  // namespace

bool isHelperName(std::string_view name) { return name.substr(0, 4) == "nqp_"; }

HelperFunction helperShader(const decl::Declaration& declaration) {
  for (const Helper& helper : kHelpers) {
    if (declaration.name == helper.name) {
      checkLayout(helper, declaration);
      return helper.function;
    }
  }
  return nullptr;
}

}  // namespace nqp
