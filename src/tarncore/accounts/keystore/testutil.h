// Helpers shared by the key store's tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarncore/log/record.h"

namespace tarncore::accounts::keystore::testutil {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path() / name as text.
  std::string Join(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The text of the key store's conformance vectors
// (KeyStoreTests/basic_tests.json under the configured vectors directory),
// or none when they are not there.
std::optional<std::string> ReadKeyStoreVectors();
// Why a test that needs them is skipped, and where to put them.
std::string MissingVectorsMessage();

// Writes text to a file, creating or replacing it.
void WriteFile(const std::string& path, const std::string& text);

// Collects the records of the root logger while it lives, each as
// "<lvl> <msg> key=value ...", and restores the previous handler after.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> Lines() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> previous_;
};

}  // namespace tarncore::accounts::keystore::testutil
