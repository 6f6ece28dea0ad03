#include "decl/nearestFloat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace decl {

std::optional<float> nearestFloat(std::string_view text, FloatFault* fault) {
  const auto refuse = [fault](FloatFault why) -> std::optional<float> {
    if (fault != nullptr) *fault = why;
    return std::nullopt;
  };
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus
  // from_chars also reads "inf" and "nan", which are no decimal numbers.
  const std::size_t first = !text.empty() && text.front() == '-' ? 1 : 0;
  if (first >= text.size() || !(text[first] == '.' || (text[first] >= '0' && text[first] <= '9'))) {
    return refuse(FloatFault::kNotANumber);
  }
  float number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error == std::errc::invalid_argument || stop != end) return refuse(FloatFault::kNotANumber);
  if (error == std::errc()) return number;
  // from_chars refuses underflow and overflow alike; strtof tells them apart.
  number = std::strtof(std::string(text).c_str(), nullptr);
  if (std::isinf(number)) return refuse(FloatFault::kBeyondFloat);
  return number;
}

}  // namespace decl
