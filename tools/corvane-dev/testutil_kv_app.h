// KvApp: a small key-value store behind the OBRI application interface, for
// end-to-end tests of the servers and the engine. Transactions are
// "key=value"; anything else is rejected with an encoding error. Knobs let
// a test make it misbehave: failing commits, a different hash, a CheckTx
// that waits until released.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "obri/types/application.h"

namespace corvane_dev {

class KvApp final : public obri::types::Application {
 public:
  obri::types::ResponseInfo Info() override {
    std::lock_guard lock(mu_);
    return obri::types::ResponseInfo{"kvstore", "1", height_, height_ == 0 ? std::vector<uint8_t>{} : Hash(),
                                     max_block_gas_};
  }
  std::string SetOption(const std::string&, const std::string&) override { return ""; }
  obri::types::Result CheckTx(std::span<const uint8_t> tx) override {
    std::unique_lock lock(mu_);
    ++checks_waiting_;
    cv_.wait(lock, [&] { return !hold_checks_; });
    --checks_waiting_;
    obri::types::Result r = Validate(tx);
    if (r.IsOK()) r.GasWanted = gas_per_tx_;
    return r;
  }
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) override {
    obri::types::Result r = Validate(tx);
    if (r.IsErr()) return r;
    const std::string s(tx.begin(), tx.end());
    std::lock_guard lock(mu_);
    pending_.emplace_back(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
    return r;
  }
  obri::types::Result Commit() override {
    std::lock_guard lock(mu_);
    if (fail_commits_) return obri::types::ErrInternalError.AppendLog("disk full").SetData(kFailedCommitHash);
    for (auto& [k, v] : pending_) state_[k] = v;
    pending_.clear();
    ++height_;
    return obri::types::NewResultOK(Hash(), "");
  }
  obri::types::ResponseQuery Query(const obri::types::RequestQuery& q) override {
    std::lock_guard lock(mu_);
    auto it = state_.find(std::string(q.Data.begin(), q.Data.end()));
    if (it == state_.end()) return obri::types::ResponseQuery{obri::types::CodeType::OK, 0, q.Data, {}, {}, height_, "absent"};
    return obri::types::ResponseQuery{obri::types::CodeType::OK, 0, q.Data,
                                      std::vector<uint8_t>(it->second.begin(), it->second.end()), {}, height_, ""};
  }
  void InitChain(const std::vector<obri::types::Validator>&) override {}
  void BeginBlock(std::span<const uint8_t>, const std::optional<obri::types::Header>& h) override {
    std::lock_guard lock(mu_);
    pending_.clear();  // a block begun again after a lost connection starts afresh
    if (h) headers_.push_back(*h);
  }
  obri::types::ResponseEndBlock EndBlock(uint64_t) override {
    std::lock_guard lock(mu_);
    return obri::types::ResponseEndBlock{{}, max_block_gas_};
  }

  std::map<std::string, std::string> state() const {
    std::lock_guard lock(mu_);
    return state_;
  }
  uint64_t height() const {
    std::lock_guard lock(mu_);
    return height_;
  }
  std::vector<obri::types::Header> headers() const {
    std::lock_guard lock(mu_);
    return headers_;
  }

  // What a failing Commit answers as its hash.
  static inline const std::vector<uint8_t> kFailedCommitHash{0xBA, 0xD0};
  void FailCommits(bool fail) {
    std::lock_guard lock(mu_);
    fail_commits_ = fail;
  }
  // Mixed into every hash, so two applications with equal states differ.
  void SetHashSalt(std::string salt) {
    std::lock_guard lock(mu_);
    salt_ = std::move(salt);
  }
  // Every admitted transaction wants gas_per_tx; a block may hold
  // max_block_gas (0: no cap).
  void SetGas(int64_t gas_per_tx, int64_t max_block_gas) {
    std::lock_guard lock(mu_);
    gas_per_tx_ = gas_per_tx;
    max_block_gas_ = max_block_gas;
  }
  // While held, CheckTx waits.
  void HoldCheckTx(bool hold) {
    std::lock_guard lock(mu_);
    hold_checks_ = hold;
    cv_.notify_all();
  }
  int checks_waiting() const {
    std::lock_guard lock(mu_);
    return checks_waiting_;
  }

 private:
  static obri::types::Result Validate(std::span<const uint8_t> tx) {
    if (std::find(tx.begin(), tx.end(), '=') == tx.end()) {
      return obri::types::ErrEncodingError.AppendLog("expected key=value");
    }
    return obri::types::OK;
  }
  // FNV-1a over the sorted state: equal states give equal hashes.
  std::vector<uint8_t> Hash() const {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&](std::string_view s) {
      for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
      h = (h ^ 0xFF) * 1099511628211ull;
    };
    mix(salt_);
    for (const auto& [k, v] : state_) {
      mix(k);
      mix(v);
    }
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(h >> (56 - 8 * i));
    return out;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool fail_commits_ = false;
  std::string salt_;
  int64_t gas_per_tx_ = 0;
  int64_t max_block_gas_ = 0;
  bool hold_checks_ = false;
  int checks_waiting_ = 0;
  std::map<std::string, std::string> state_;
  std::vector<std::pair<std::string, std::string>> pending_;
  uint64_t height_ = 0;
  std::vector<obri::types::Header> headers_;
};

}  // namespace corvane_dev
