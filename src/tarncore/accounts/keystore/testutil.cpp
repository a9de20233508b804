/*
 * Implements the key store tests' helpers: temporary directories, test file access and capture of
 * log output. LogCapture swaps the root logger's handler for one that formats records into shared
 * state, and puts the old handler back when destroyed, so overlapping captures must end in reverse
 * order.
 */
#include "tarncore/accounts/keystore/testutil.h"

#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"

namespace tarncore::accounts::keystore::testutil {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "keystore-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so path_ is set from tmpl only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> ReadKeyStoreVectors() {
  std::ifstream in(std::string(QUILLON_ETHTESTS_DIR) + "/KeyStoreTests/basic_tests.json");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MissingVectorsMessage() {
  return "the conformance vectors are not under " + std::string(QUILLON_ETHTESTS_DIR) +
         ": put the shared test data beside the checkout (../shared/testdata/ethtests) or configure "
         "-DQUILLON_ETHTESTS_DIR=<dir> to run this test";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct LogCapture::State {
  std::mutex mu;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto previous = log::Root().GetHandler();
  previous_ = previous;
  // The handler holds its own reference to the state, so a record still being handled after the
  // capture ends has somewhere valid to go.
  log::Root().SetHandler(log::FuncHandler([state = state_](log::Record& r) {
    std::string line = std::string(log::LvlString(r.Lvl)) + " " + r.Msg;
    // Ctx alternates keys and values; a last key without a value is dropped, so three entries give
    // one pair.
    for (size_t i = 0; i + 1 < r.Ctx.size(); i += 2) {
      const auto& v = r.Ctx[i + 1];
      std::string value;
      switch (v.kind()) {
        case support::LogValue::Kind::kInt: value = std::to_string(v.int_value()); break;
        case support::LogValue::Kind::kUint: value = std::to_string(v.uint_value()); break;
        default: value = v.text();
      }
      line += " " + r.Ctx[i].text() + "=" + value;
    }
    std::lock_guard lock(state->mu);
    state->lines.push_back(std::move(line));
    return support::Error();
  }));
}

// previous_ is stored as shared_ptr<void>, so the cast must name the type it was set from.
LogCapture::~LogCapture() { log::Root().SetHandler(std::static_pointer_cast<log::Handler>(previous_)); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

}  // namespace tarncore::accounts::keystore::testutil
