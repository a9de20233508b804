// Test helpers for the conformance vectors of Byzantium and later (the
// shared test data beside the checkout): a file's text, or a skip with
// where to put them when they are absent.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tarncore::core::vm::testutil {

inline std::filesystem::path ForkVectorsPath(const std::string& relative) {
  return std::filesystem::path(QUILLON_ETHTESTS_FORKS_DIR) / relative;
}

// The text of a file under the vectors' directory, or nullopt.
inline std::optional<std::string> ReadForkVectors(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string MissingForkVectorsMessage() {
  return "the conformance vectors are not under " + std::string(QUILLON_ETHTESTS_FORKS_DIR) +
         ": put the shared test data beside the checkout (../shared/testdata/ethtests-forks) or configure "
         "-DQUILLON_ETHTESTS_FORKS_DIR=<dir> to run this test";
}

}  // namespace tarncore::core::vm::testutil
