/*
 * Splits a request target at its first '?' and turns what follows into name and value pairs. Pairs
 * are cut at '&' and '=' before anything is decoded, so an escaped %26 or %3D stays part of its
 * name or value.
 */
#include "preview/server/requestTarget.h"

namespace nqp::server {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // Done on the raw text, so an escaped plus, %2B, still decodes to '+'.
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, 'A'; the loop's own step passes the '%'.
      decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace

// Without a '?', find gives npos and the whole target is the path. The view shares the target's
// storage.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::vector<std::pair<std::string, std::string>> queryOf(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return parameters;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' splits: "a=b=c" is "a" with "b=c", and a bare "a" gets an empty value.
    const std::size_t equals = pair.find('=');
    parameters.emplace_back(
        percentDecoded(pair.substr(0, equals)),
        equals == std::string_view::npos ? "" : percentDecoded(pair.substr(equals + 1)));
  }
  return parameters;
}

}  // namespace nqp::server
