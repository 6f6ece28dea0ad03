/*
 * Packs a pass's header and pixels into one string of bytes and reads the header back. Both ways
 * go through helpers that shift values a byte at a time, so neither the machine's byte order nor
 * struct padding shows in the result. The order of the appends and the offsets of the reads must
 * change together.
 */
#include "preview/serve/passFrame.h"

#include "preview/base/floatBits.h"

namespace nqp::serve {

namespace {

void appendLittleEndian(std::string& bytes, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xffu);
}

std::uint64_t littleEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    // From the last byte down, 2C 01 00 00 gives 0, 0, 1, then 1 * 256 + 44 = 300. The cast keeps
    // a byte of 0x80 or more from spreading its sign over the higher bits.
    value = (value << 8u) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

std::uint32_t word(std::string_view frame, std::size_t at) {
  return static_cast<std::uint32_t>(littleEndian(frame.substr(at, 4)));
}

}  // namespace

std::string passFrame(const PassHeader& header, std::string_view picture) {
  std::string frame;
  frame.reserve(kPassHeaderBytes + picture.size());
  appendLittleEndian(frame, header.revision, 8);
  appendLittleEndian(frame, header.pass, 4);
  appendLittleEndian(frame, header.samples, 4);
  appendLittleEndian(frame, header.target, 4);
  appendLittleEndian(frame, bitsOf(header.megaRaysPerSecond), 4);
  appendLittleEndian(frame, header.width, 4);
  appendLittleEndian(frame, header.height, 4);
  appendLittleEndian(frame, header.coarse ? 1U : 0U, 4);
  frame += picture;
  return frame;
}

std::optional<PassHeader> passHeaderOf(std::string_view frame) {
  // Checked first, since substr throws for an offset past the end and gives fewer bytes than asked
  // near it.
  if (frame.size() < kPassHeaderBytes) return std::nullopt;
  return PassHeader{littleEndian(frame.substr(0, 8)),
                    word(frame, 8),
                    word(frame, 12),
                    word(frame, 16),
                    floatOf(word(frame, 20)),
                    word(frame, 24),
                    word(frame, 28),
                    (word(frame, 32) & 1U) != 0};
}

}  // namespace nqp::serve
