// MeteredApplication: an OBRI application that passes every call on to
// another and meters it in the metrics registry: calls by type, CheckTx and
// DeliverTx answers by code, and per block the commit time (BeginBlock's
// arrival to Commit's answer) with its parts, the transactions, the gas and
// the head it leaves. It also keeps the time of the last Commit answered,
// for the health check.
//
// Thread-safety: as the application it wraps; its own state is atomic.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "obri/types/application.h"
#include "support/metrics.h"

namespace ops {

// What the head block holds, as the committed chain reports it.
struct HeadFigures {
  uint64_t number = 0;
  uint64_t time = 0;  // the header's, in seconds since the epoch
  uint64_t gas_used = 0;
};

class MeteredApplication final : public obri::types::Application {
 public:
  using Clock = std::chrono::steady_clock;

  // inner must outlive this. head reads the chain's head; it is called
  // after each Commit answered OK and by RecordHead.
  MeteredApplication(obri::types::Application& inner, std::function<std::optional<HeadFigures>()> head);

  obri::types::ResponseInfo Info() override;
  std::string SetOption(const std::string& key, const std::string& value) override;
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) override;
  obri::types::Result CheckTx(std::span<const uint8_t> tx) override;
  obri::types::Result Commit() override;
  obri::types::ResponseQuery Query(const obri::types::RequestQuery& request) override;
  void InitChain(const std::vector<obri::types::Validator>& validators) override;
  void BeginBlock(std::span<const uint8_t> hash, const std::optional<obri::types::Header>& header) override;
  obri::types::ResponseEndBlock EndBlock(uint64_t height) override;
  void PrepareTx(std::span<const uint8_t> tx) override { inner_.PrepareTx(tx); }

  // Sets the head gauges from the chain (at start, before any block).
  void RecordHead();
  // When the last Commit was answered OK; empty before the first.
  std::optional<Clock::time_point> LastCommit() const;

 private:
  enum Call { kInfo, kSetOption, kDeliverTx, kCheckTx, kCommit, kQuery, kInitChain, kBeginBlock, kEndBlock, kCalls };
  static constexpr size_t kCodes = 256;  // codes above count as "other"

  // Counters of answers by code, registered on first use.
  class ByCode {
   public:
    ByCode(const char* family, const char* help) : family_(family), help_(help) {}
    void Count(obri::types::CodeType code);

   private:
    const char* const family_;
    const char* const help_;
    std::array<std::atomic<support::metrics::Counter*>, kCodes + 1> counters_{};
  };

  void Called(Call c) { calls_[c]->Inc(); }

  obri::types::Application& inner_;
  const std::function<std::optional<HeadFigures>()> head_;

  std::array<support::metrics::Counter*, kCalls> calls_{};
  ByCode check_codes_{"obri/check_tx", "CheckTx answers, by code."};
  ByCode deliver_codes_{"obri/deliver_tx", "DeliverTx answers, by code."};
  support::metrics::Counter* blocks_;
  support::metrics::Histogram* block_time_;
  support::metrics::Histogram* delivery_time_;
  support::metrics::Histogram* commit_time_;
  support::metrics::Histogram* block_txs_;
  support::metrics::Histogram* block_gas_;
  support::metrics::Gauge* head_number_;
  support::metrics::Gauge* head_time_;

  // The block in progress: calls of one block come in order.
  std::atomic<int64_t> begun_ns_{0};  // BeginBlock's arrival, steady clock
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> last_commit_ns_{0};  // 0: none yet
};

}  // namespace ops
