#include "preview/io/objFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "decl/fileText.h"
#include "decl/nearestFloat.h"
#include "preview/base/limits.h"

namespace nqp {

namespace {

std::runtime_error unreadable(const std::string& path, const std::string& why) {
  return std::runtime_error(path + ": cannot read the mesh: " + why);
}

// The lines of a file, read a piece at a time, so that the text is never
// held whole: each without its end, "\n", "\r\n" or a lone "\r".
class LineReader {
 public:
  LineReader(int descriptor, const std::string& path) : descriptor_(descriptor), path_(path) {}

  // The next line, valid until the next call; false at the end of the file.
  bool next(std::string_view& line) {
    for (;;) {
      std::size_t end = start_;
      while (end < filled_ && buffer_[end] != '\n' && buffer_[end] != '\r') ++end;
      // A "\r" last in what is read may be the start of "\r\n".
      const bool complete = end < filled_ && (buffer_[end] == '\n' || end + 1 < filled_ || atEnd_);
      if (complete || (atEnd_ && start_ < filled_)) {
        line = std::string_view(buffer_.data() + start_, end - start_);
        start_ = end + 1;
        if (end + 1 < filled_ && buffer_[end] == '\r' && buffer_[end + 1] == '\n') ++start_;
        ++number_;
        return true;
      }
      if (atEnd_) return false;
      readMore();
    }
  }

  int number() const { return number_; }

 private:
  void readMore() {
    // What is left of the buffer moves to its front; a line longer than
    // the buffer doubles it.
    buffer_.erase(0, std::min(start_, filled_));
    filled_ -= std::min(start_, filled_);
    start_ = 0;
    if (filled_ == buffer_.size())
      buffer_.resize(std::max<std::size_t>(kPiece, 2 * buffer_.size()));
    for (;;) {
      const ssize_t n = ::read(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw unreadable(path_, std::strerror(errno));
      if (n == 0) atEnd_ = true;
      filled_ += static_cast<std::size_t>(n);
      return;
    }
  }

  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  int descriptor_;
  const std::string& path_;
  std::string buffer_;
  std::size_t start_ = 0;   // of the next line
  std::size_t filled_ = 0;  // bytes of the buffer read
  bool atEnd_ = false;
  int number_ = 0;  // of the last line returned
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The words of a line, separated by blanks, with the column each starts at.
class Words {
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

 private:
  std::string_view line_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
};

// A positive index beyond the vertices or normals read so far: the file's
// later lines may still bring them.
struct LaterIndex {
  std::uint64_t index;
  bool normal;
  int line;
  int column;
  std::string text;
};

class ObjParser {
 public:
  explicit ObjParser(const std::string& path) : path_(path) {}

  void line(std::string_view text, int number) {
    line_ = number;
    Words words(text);
    const std::string_view keyword = words.next();
    if (keyword == "v") {
      file_.positions.push_back(coordinates(words, "a vertex"));
    } else if (keyword == "vn") {
      file_.normals.push_back(coordinates(words, "a normal"));
    } else if (keyword == "f") {
      face(words);
    } else if (keyword == "s") {
      smoothingGroup(words);
    }
  }

  ObjFile finish() {
    for (const LaterIndex& later : later_) {
      const std::size_t count = later.normal ? file_.normals.size() : file_.positions.size();
      if (later.index > count) fault(later.line, later.column, notInTheFile(later, count));
    }
    return std::move(file_);
  }

 private:
  [[noreturn]] void fault(int line, int column, const std::string& what) const {
    throw std::runtime_error(path_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                             ": " + what);
  }

  static std::string notInTheFile(const LaterIndex& index, std::size_t count) {
    const char* const kinds[2][2] = {{"vertices", "vertex"}, {"normals", "normal"}};
    const char* const* const kind = kinds[index.normal ? 1 : 0];
    return "a face refers to " + std::string(kind[1]) + " " + index.text +
           ", which the file does not have (it has " + std::to_string(count) + " " +
           kind[count == 1 ? 1 : 0] + ")";
  }

  Vec3 coordinates(Words& words, const char* what) {
    float xyz[3] = {};
    for (float& c : xyz) {
      const std::string_view word = words.next();
      if (word.empty()) fault(line_, words.column(), std::string(what) + " has three coordinates");
      decl::FloatFault why{};
      const std::optional<float> value = decl::nearestFloat(word, &why);
      if (!value) {
        fault(line_, words.column(),
              std::string(word) + (why == decl::FloatFault::kBeyondFloat
                                       ? " is beyond what a 32-bit float holds"
                                       : " is not a number"));
      }
      c = *value;
    }
    // What follows (a weight, a vertex color) takes no part in a mesh.
    return {xyz[0], xyz[1], xyz[2]};
  }

  enum class IndexOf { kVertex, kNormal, kTexture };

  // One index of a corner, `text` at `column`: 1 is the first of the file,
  // -1 the last read so far. Texture coordinates are checked for their form
  // alone.
  std::uint32_t index(std::string_view text, int column, IndexOf of) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits =
        !text.empty() && (negative || text.front() == '+') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      fault(line_, column,
            "a face's corner is written v, v/vt, v//vn or v/vt/vn with whole numbers, not \"" +
                std::string(text) + "\"");
    }
    // Held at the largest 64-bit number: beyond any file's count all the same.
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      magnitude = magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : magnitude * 10 + digit;
    }
    if (magnitude == 0) fault(line_, column, "face indices start at 1, not " + std::string(text));
    if (of == IndexOf::kTexture) return 0;
    const bool normal = of == IndexOf::kNormal;
    const std::size_t count = normal ? file_.normals.size() : file_.positions.size();
    if (negative) {
      if (magnitude > count) {
        fault(line_, column,
              "a face refers to " + std::string(normal ? "normal " : "vertex ") +
                  std::string(text) + ", but only " + std::to_string(count) + " come before it");
      }
      return static_cast<std::uint32_t>(count - magnitude);
    }
    if (magnitude > count) later_.push_back({magnitude, normal, line_, column, std::string(text)});
    // No file within the size limit has 2^32 vertices: an index beyond them
    // is reported by finish(), whatever it is kept as meanwhile.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(magnitude - 1, UINT32_MAX));
  }

  ObjCorner corner(std::string_view text, int column) {
    const std::size_t firstSlash = text.find('/');
    ObjCorner corner{index(text.substr(0, firstSlash), column, IndexOf::kVertex), -1};
    if (firstSlash == std::string_view::npos) return corner;
    const std::size_t secondSlash = text.find('/', firstSlash + 1);
    const std::string_view texture = text.substr(firstSlash + 1, secondSlash - firstSlash - 1);
    const int textureColumn = column + static_cast<int>(firstSlash) + 1;
    if (secondSlash == std::string_view::npos || !texture.empty()) {
      index(texture, textureColumn, IndexOf::kTexture);
    }
    if (secondSlash == std::string_view::npos) return corner;
    const std::string_view normal = text.substr(secondSlash + 1);
    corner.normal = static_cast<std::int32_t>(
        index(normal, column + static_cast<int>(secondSlash) + 1, IndexOf::kNormal));
    return corner;
  }

  void face(Words& words) {
    const auto first = static_cast<std::uint32_t>(file_.corners.size());
    for (std::string_view word = words.next(); !word.empty() && word.front() != '#';
         word = words.next()) {
      file_.corners.push_back(corner(word, words.column()));
    }
    const auto count = static_cast<std::uint32_t>(file_.corners.size()) - first;
    // A face of fewer than three corners has no area.
    if (count < 3) {
      file_.corners.resize(first);
      return;
    }
    file_.faces.push_back({first, count, smoothingGroup_});
  }

  void smoothingGroup(Words& words) {
    const std::string_view word = words.next();
    if (word.empty()) return;  // a bare "s" says nothing
    file_.statesSmoothingGroups = true;
    std::uint32_t group = 0;
    const char* const end = word.data() + word.size();
    if (word != "off" &&
        (std::from_chars(word.data(), end, group).ptr != end || word.front() == '-')) {
      fault(line_, words.column(),
            "a smoothing group is a whole number or off, not " + std::string(word));
    }
    smoothingGroup_ = group;
  }

  const std::string& path_;
  ObjFile file_;
  std::vector<LaterIndex> later_;
  std::uint32_t smoothingGroup_ = 0;
  int line_ = 0;
};

}  // namespace

ObjFile readObjFile(const std::string& path) {
  const decl::RegularFile file(path, kLargestObjFileBytes);
  if (!file.isOpen()) throw unreadable(path, file.fault());
  LineReader lines(file.descriptor(), path);
  ObjParser parser(path);
  std::string_view line;
  while (lines.next(line)) parser.line(line, lines.number());
  return parser.finish();
}

}  // namespace nqp
