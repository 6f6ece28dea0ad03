// srgbByte() read from a table: the same byte for every float, at a small
// part of the cost of its power, for the frames a live page is sent at
// every pass as much as for files.
#pragma once

namespace nqp {

// srgbByte(linear), found from the smallest float of each byte.
unsigned char tabulatedSrgbByte(float linear);

}  // namespace nqp
