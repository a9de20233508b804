// Loading the shared conformance vectors for the curve tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/json.h"

namespace curves {

// ../shared/testdata/ethtests-forks beside the source tree.
inline std::filesystem::path ForksVectors() {
  const char* src = std::getenv("QUILLON_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "../shared/testdata/ethtests-forks";
}

// The parsed file; text keeps the bytes the value points into. nullopt when
// the file is absent (the test then skips) or not JSON.
inline std::optional<support::JsonValue> LoadJson(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  auto doc = support::ParseJson(text);
  if (!doc) return std::nullopt;
  return *doc;
}

}  // namespace curves
