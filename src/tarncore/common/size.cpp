/*
 * Formats byte counts and time spans for people to read. Durations are computed on unsigned
 * integers for exact digits, and PrettyDuration then shortens the finished string.
 */
#include "tarncore/common/size.h"

#include <cstdint>

#include "support/go_format.h"

namespace tarncore::common {

std::string StorageSize::String() const {
  // The limits are exclusive: exactly 1000 bytes print as "1000.00 B".
  if (bytes > 1000000) return support::GoFormat("%.2f mB", bytes / 1000000);
  if (bytes > 1000) return support::GoFormat("%.2f kB", bytes / 1000);
  return support::GoFormat("%.2f B", bytes);
}

namespace {

// Digits of v / 10^prec with the fraction's trailing zeros removed.
std::string Fixed(uint64_t v, int prec) {
  uint64_t unit = 1;
  for (int i = 0; i < prec; ++i) unit *= 10;
  std::string out = std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Restores the zeros lost when the remainder became a number: v = 1050000 with prec 6 leaves
    // 50000, padded to "050000" and trimmed to "05", giving "1.05".
    digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds span) {
  const int64_t ns = span.count();
  const bool neg = ns < 0;
  // Negates in unsigned arithmetic because the smallest int64_t has no positive counterpart.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u == 0) return "0s";
  if (u < 1000000000) {
    // Below a second: the largest unit that keeps a leading digit.
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = Fixed(u, 3) + "µs";
    else out = Fixed(u, 6) + "ms";
  } else {
    const uint64_t secs_ns = u % 60000000000ULL;
    uint64_t minutes = u / 60000000000ULL;
    out = Fixed(secs_ns, 9) + "s";
    // Once there are hours, zero minutes and seconds are still printed: 3600 seconds become
    // "1h0m0s".
    if (minutes > 0) {
      const uint64_t hours = minutes / 60;
      minutes %= 60;
      out = std::to_string(minutes) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string PrettyDuration::String() const {
  std::string s = DurationString(span);
  // Cut the first fraction to a point and three digits.
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return s;
  size_t end = dot + 1;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  // Cuts without rounding, and the unit after the digits stays: "1.234567ms" becomes "1.234ms".
  if (end - dot > 4) s.erase(dot + 4, end - dot - 4);
  return s;
}

}  // namespace tarncore::common
