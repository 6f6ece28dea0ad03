// What tinyobjloader takes from an OBJ file without checking, checked line by
// line before it reads each line, with each fault at its line and column:
// - a face index is read by atoi, so that one beyond an int wraps
//   (99999999999999999999 is -1, the last vertex), and kept unchecked: every
//   index must be a whole number, not 0, and name a vertex or normal of the
//   file (a positive one counts from the file's first, a negative one back
//   from the last one before it), or the face is refused;
// - a face's corner is read as far as its digits go ("3.5" is 3, and "1//"
//   takes the next corner's number as its normal): a corner must be v,
//   v/vt, v//vn or v/vt/vn in whole numbers;
// - a coordinate that is no number reads as 0 and one beyond a float as
//   infinity: each coordinate given must be a decimal number within a
//   32-bit float (rounded as in a scene file), though a missing one is 0;
// - a face's corner count is kept in a byte: the check counts the corners of
//   each face tinyobjloader keeps (3 or more);
// - a `t` statement (a subdivision tag) takes as many numbers as it
//   declares, up to 8192 of each kind, whatever its line holds, and each
//   group copies every tag before it: tags take no part in a mesh, and
//   tinyobjloader is not given them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nqp {

class ObjCheck {
 public:
  explicit ObjCheck(std::string path) : path_(std::move(path)) {}

  // Checks a line of the file, numbered from 1, and answers whether
  // tinyobjloader is to read it. A fault is a std::runtime_error
  // "PATH:LINE:COLUMN: what".
  bool line(std::string_view text, int number);

  // At the end of the file: refuses a positive index beyond the vertices or
  // normals that the file has, which a line after the face could still bring.
  void finish() const;

  // The number of corners of each face of three or more, in the file's order.
  const std::vector<std::uint32_t>& faceCorners() const { return faceCorners_; }
  bool statesSmoothingGroups() const { return statesSmoothingGroups_; }  // an `s` with a group

 private:
  class Words;
  enum class IndexOf { kVertex, kNormal, kTexture };

  // A positive index beyond the vertices or normals read so far.
  struct LaterIndex {
    std::uint64_t index;
    bool normal;
    int line;
    int column;
    std::string text;
  };

  [[noreturn]] void fault(int line, int column, const std::string& what) const;
  void coordinates(Words& words);
  void face(Words& words);
  void corner(std::string_view text, int column);
  void index(std::string_view text, int column, IndexOf of);

  std::string path_;
  std::uint64_t positions_ = 0;
  std::uint64_t normals_ = 0;
  std::vector<LaterIndex> later_;
  std::vector<std::uint32_t> faceCorners_;
  bool statesSmoothingGroups_ = false;
  int line_ = 0;
};

}  // namespace nqp
