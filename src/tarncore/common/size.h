// Quantities printed in logs.
#pragma once

#include <chrono>
#include <string>

namespace tarncore::common {

// A byte count: "%.2f mB" above 10^6, "%.2f kB" above 10^3, else "%.2f B".
struct StorageSize {
  double bytes = 0;
  std::string String() const;
};

// A time span in the usual duration notation ("1.5s", "2m3.25s", "340µs")
// with the fraction cut to at most three digits.
struct PrettyDuration {
  std::chrono::nanoseconds span{0};
  std::string String() const;
};

// The usual duration notation of a span, unshortened ("1.234567ms").
std::string DurationString(std::chrono::nanoseconds span);

}  // namespace tarncore::common
