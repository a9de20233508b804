// The program's version strings.
#pragma once

#include <string>

namespace version {

// "0.3.0".
inline constexpr const char* kBaseVersion = "0.3.0";

// The 40-digit identifier of the source revision, stamped at build time
// (empty when built outside a git checkout).
const char* GitCommit();

// "0.3.0", plus "-" and the first 8 characters of the commit when the stamped
// commit is longer than 7 characters.
const std::string& Version();

}  // namespace version
