// The scene a session renders while its own file does not read
// (examples/default.mi, compiled in): the page opens on it, with the file's
// text and its fault beside it, until the text is fixed.
#pragma once

namespace nqp::live {

extern const char* const kDefaultSceneText;

}  // namespace nqp::live
