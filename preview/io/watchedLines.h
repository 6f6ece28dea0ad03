// A file read as a stream whose every line is shown to a watcher before the
// reader gets its bytes, so that a check runs on exactly the text a parser
// reads, in the one pass the parser makes, a piece of the file at a time.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <streambuf>
#include <string_view>
#include <vector>

namespace nqp {

class WatchedLines : public std::streambuf {
 public:
  // Sees each line without its end ("\n", "\r\n" or a lone "\r"), numbered
  // from 1, and answers whether the reader is to read it: a line it declines
  // reads as blanks, so that the reader's line numbers stay the file's.
  using Watcher = std::function<bool(std::string_view line, int number)>;

  // Reads the open descriptor, which stays the caller's.
  WatchedLines(int descriptor, Watcher watcher);

  // Why the stream ended before the file did: what the watcher threw, or a
  // std::system_error where the file could not be read; null where it did not.
  std::exception_ptr fault() const { return fault_; }

 protected:
  int_type underflow() override;

 private:
  bool readMore();
  void watch(char* begin, char* end);

  int descriptor_;
  Watcher watcher_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;  // bytes of the buffer read from the file
  bool atEnd_ = false;
  int lines_ = 0;  // shown so far
  std::exception_ptr fault_;
};

}  // namespace nqp
