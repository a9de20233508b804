/*
 * Builds the string on the first call and returns a reference to that same string afterwards.
 */
#include "version/version.h"

#include <cstring>

namespace version {

const std::string& Version() {
  static const std::string v = [] {
    std::string s = kBaseVersion;
    const char* commit = GitCommit();
    if (std::strlen(commit) > 7) s += "-" + std::string(commit, 8);
    return s;
  }();
  return v;
}

}  // namespace version
