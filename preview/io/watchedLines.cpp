#include "preview/io/watchedLines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace nqp {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

bool lineEnd(char c) { return c == '\n' || c == '\r'; }

// How many of the bytes read are whole lines: all of them at the end of the
// file, and otherwise as far as the last line end that is certain, since a
// "\r" last before more of the file may be the start of "\r\n".
std::size_t wholeLines(const char* bytes, std::size_t count, bool atEnd) {
  if (atEnd) return count;
  std::size_t end = count;
  if (end > 0 && bytes[end - 1] == '\r') --end;
  while (end > 0 && !lineEnd(bytes[end - 1])) --end;
  return end;
}

}  // namespace

WatchedLines::WatchedLines(int descriptor, Watcher watcher)
    : descriptor_(descriptor), watcher_(std::move(watcher)), buffer_(kPiece) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

WatchedLines::int_type WatchedLines::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fault_) return traits_type::eof();
  // What the reader has had goes; a line not yet whole moves to the front.
  const auto had = static_cast<std::size_t>(egptr() - eback());
  std::memmove(buffer_.data(), buffer_.data() + had, filled_ - had);
  filled_ -= had;
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  std::size_t whole = 0;
  while ((whole = wholeLines(buffer_.data(), filled_, atEnd_)) == 0 && !atEnd_) {
    if (!readMore()) return traits_type::eof();
  }
  if (whole == 0) return traits_type::eof();
  try {
    watch(buffer_.data(), buffer_.data() + whole);
  } catch (...) {
    fault_ = std::current_exception();
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + whole);
  return traits_type::to_int_type(*gptr());
}

bool WatchedLines::readMore() {
  // A line longer than the buffer doubles it.
  if (filled_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  for (;;) {
    const ssize_t n = ::read(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault_ = std::make_exception_ptr(std::system_error(errno, std::generic_category()));
      return false;
    }
    atEnd_ = n == 0;
    filled_ += static_cast<std::size_t>(n);
    return true;
  }
}

void WatchedLines::watch(char* begin, char* end) {
  for (char* start = begin; start < end;) {
    char* const stop = std::find_if(start, end, lineEnd);
    if (!watcher_(std::string_view(start, static_cast<std::size_t>(stop - start)), ++lines_)) {
      std::fill(start, stop, ' ');
    }
    const bool crlf = stop + 1 < end && stop[0] == '\r' && stop[1] == '\n';
    start = stop < end ? stop + (crlf ? 2 : 1) : end;
  }
}

}  // namespace nqp
