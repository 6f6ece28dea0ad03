#include "preview/io/objCheck.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "decl/nearestFloat.h"

namespace nqp {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The words of a line, separated by blanks, with the column each starts at.
class ObjCheck::Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}

  // The next word, empty at the end of the line.
  std::string_view next() {
    while (at_ < line_.size() && blank(line_[at_])) ++at_;
    start_ = at_;
    while (at_ < line_.size() && !blank(line_[at_])) ++at_;
    return line_.substr(start_, at_ - start_);
  }
  int column() const { return static_cast<int>(start_) + 1; }  // of the last word
  // Whether a blank follows the last word: tinyobjloader takes a keyword only so.
  bool blankAfter() const { return at_ < line_.size(); }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
};

bool ObjCheck::line(std::string_view text, int number) {
  line_ = number;
  Words words(text);
  const std::string_view keyword = words.next();
  if (!words.blankAfter()) return true;
  if (keyword == "v") {
    ++positions_;
    coordinates(words);
  } else if (keyword == "vn") {
    ++normals_;
    coordinates(words);
  } else if (keyword == "f") {
    face(words);
  } else if (keyword == "s") {
    // Any group states groups; tinyobjloader reads one by atoi, so that
    // one that does not start with digits is off.
    if (!words.next().empty()) statesSmoothingGroups_ = true;
  } else if (keyword == "t") {
    return false;
  }
  return true;
}

void ObjCheck::finish() const {
  for (const LaterIndex& later : later_) {
    const std::uint64_t count = later.normal ? normals_ : positions_;
    if (later.index <= count) continue;
    const char* const kinds[2][2] = {{"vertices", "vertex"}, {"normals", "normal"}};
    const char* const* const kind = kinds[later.normal ? 1 : 0];
    fault(later.line, later.column,
          "a face refers to " + std::string(kind[1]) + " " + later.text +
              ", which the file does not have (it has " + std::to_string(count) + " " +
              kind[count == 1 ? 1 : 0] + ")");
  }
}

void ObjCheck::fault(int line, int column, const std::string& what) const {
  throw std::runtime_error(path_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": " + what);
}

void ObjCheck::coordinates(Words& words) {
  // What follows the third (a weight, a vertex color) takes no part in a mesh.
  for (int k = 0; k < 3; ++k) {
    const std::string_view word = words.next();
    if (word.empty()) return;
    decl::FloatFault why{};
    if (!decl::nearestFloat(word, &why)) {
      fault(line_, words.column(),
            std::string(word) + (why == decl::FloatFault::kBeyondFloat
                                     ? " is beyond what a 32-bit float holds"
                                     : " is not a number"));
    }
  }
}

void ObjCheck::face(Words& words) {
  std::uint32_t corners = 0;
  for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
    corner(word, words.column());
    ++corners;
  }
  // tinyobjloader passes over a face of fewer than three corners.
  if (corners >= 3) faceCorners_.push_back(corners);
}

void ObjCheck::corner(std::string_view text, int column) {
  const std::size_t firstSlash = text.find('/');
  index(text.substr(0, firstSlash), column, IndexOf::kVertex);
  if (firstSlash == std::string_view::npos) return;
  const std::size_t secondSlash = text.find('/', firstSlash + 1);
  const std::string_view texture = text.substr(firstSlash + 1, secondSlash - firstSlash - 1);
  if (secondSlash == std::string_view::npos || !texture.empty()) {
    index(texture, column + static_cast<int>(firstSlash) + 1, IndexOf::kTexture);
  }
  if (secondSlash == std::string_view::npos) return;
  index(text.substr(secondSlash + 1), column + static_cast<int>(secondSlash) + 1, IndexOf::kNormal);
}

// One index of a corner, `text` at `column`. Texture coordinates take no
// part in a mesh and are checked for their form alone.
void ObjCheck::index(std::string_view text, int column, IndexOf of) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits =
      !text.empty() && (negative || text.front() == '+') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    fault(line_, column,
          "a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"" +
              std::string(text) + "\"");
  }
  // Held at the largest 64-bit number: beyond any file's count all the same,
  // as is every number beyond an int.
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
  }
  if (magnitude == 0) fault(line_, column, "face indices start at 1, not " + std::string(text));
  if (of == IndexOf::kTexture) return;
  const bool normal = of == IndexOf::kNormal;
  const std::uint64_t count = normal ? normals_ : positions_;
  if (negative && magnitude > count) {
    fault(line_, column,
          "a face refers to " + std::string(normal ? "normal " : "vertex ") + std::string(text) +
              ", but only " + std::to_string(count) + " come before it");
  }
  if (!negative && magnitude > count) {
    later_.push_back({magnitude, normal, line_, column, std::string(text)});
  }
}

}  // namespace nqp
