// The forms evmrun prints a result in.
#pragma once

#include <string>

#include "evmrun/world.h"

namespace evmrun {

// One JSON line (with its newline), keys in this order: "output" (0x hex),
// "gasUsed", "gasLeft", "refund", "status" ("ok" or "error"), "error" (when
// there is one), "address" (creations), "timeNs"; a benchmark adds "runs"
// and "mgasPerSecond", and "timeNs" is then the median.
std::string JsonReport(const Outcome& out, const BenchOutcome* bench = nullptr);

// The same facts as aligned "name: value" lines for a person.
std::string TextReport(const Outcome& out, const BenchOutcome* bench = nullptr);

}  // namespace evmrun
