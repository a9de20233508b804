/*
 * Measures around the calls it forwards to the inner application. BeginBlock stamps its arrival
 * and clears the transaction count, DeliverTx adds to that count, and a Commit answered OK turns
 * both into histogram samples, reads the head and stores the time that LastCommit returns. The
 * per-block figures rely on one block's calls arriving in that order.
 */
#include "ops/metered_application.h"

#include <string>

namespace ops {

namespace metrics = support::metrics;
using obri::types::CodeType;

namespace {

// Raw ticks go straight into histograms registered as nanoseconds, so the clock's period has to be
// one nanosecond.
int64_t Now() { return MeteredApplication::Clock::now().time_since_epoch().count(); }

}  // namespace

void MeteredApplication::ByCode::Count(CodeType code) {
  // The unsigned cast sends negative codes to the last slot as well: -1 becomes 4294967295, which
  // is above 255 and counts as other.
  const auto value = static_cast<uint32_t>(code);
  const size_t slot = value < kCodes ? value : kCodes;
  // Pairs with the release store below, so a thread that sees the pointer also sees the finished
  // counter.
  metrics::Counter* c = counters_[slot].load(std::memory_order_acquire);
  if (c == nullptr) {
    // Registering twice hands back the same counter, so a race is harmless.
    const std::string label = slot < kCodes ? obri::types::CodeString(code) : "other";
    c = metrics::NewRegisteredCounter(metrics::Labelled(family_, {{"code", label}}), help_);
    counters_[slot].store(c, std::memory_order_release);
  }
  c->Inc();
}

MeteredApplication::MeteredApplication(obri::types::Application& inner,
                                       std::function<std::optional<HeadFigures>()> head)
    : inner_(inner), head_(std::move(head)) {
  // The names follow the order of the Call enum, since the index is all that ties them together:
  // kCommit is 4 and so is the index of commit. A new call needs its name at the same place.
  static constexpr const char* kNames[kCalls] = {"info",      "set_option", "deliver_tx",  "check_tx", "commit",
                                                 "query",     "init_chain", "begin_block", "end_block"};
  for (size_t i = 0; i < kCalls; ++i) {
    calls_[i] = metrics::NewRegisteredCounter(metrics::Labelled("obri/calls", {{"type", kNames[i]}}),
                                              "OBRI calls from Corvane, by type.");
  }
  using metrics::Unit;
  blocks_ = metrics::NewRegisteredCounter("chain/blocks/committed", "Blocks committed.");
  block_time_ = metrics::NewRegisteredHistogram("block/commit_time", metrics::DurationBuckets(), Unit::kNanoseconds,
                                                "Time from BeginBlock's arrival to Commit's answer.");
  delivery_time_ = metrics::NewRegisteredHistogram("block/delivery_time", metrics::DurationBuckets(),
                                                   Unit::kNanoseconds,
                                                   "Time from BeginBlock's arrival to Commit's: executing the block.");
  commit_time_ = metrics::NewRegisteredHistogram("block/commit_call_time", metrics::DurationBuckets(),
                                                 Unit::kNanoseconds, "Time Commit took: sealing and storing the block.");
  block_txs_ = metrics::NewRegisteredHistogram("block/transactions", metrics::CountBuckets(), Unit::kNone,
                                               "Transactions delivered per block.");
  block_gas_ = metrics::NewRegisteredHistogram("block/gas_used", metrics::GasBuckets(), Unit::kNone,
                                               "Gas used per block.");
  head_number_ = metrics::NewRegisteredGauge("chain/head/number", "Number of the head block.");
  head_time_ = metrics::NewRegisteredGauge("chain/head/timestamp_seconds", "Time of the head block (Unix seconds).");
}

obri::types::ResponseInfo MeteredApplication::Info() {
  Called(kInfo);
  return inner_.Info();
}

std::string MeteredApplication::SetOption(const std::string& key, const std::string& value) {
  Called(kSetOption);
  return inner_.SetOption(key, value);
}

obri::types::Result MeteredApplication::DeliverTx(std::span<const uint8_t> tx) {
  Called(kDeliverTx);
  obri::types::Result r = inner_.DeliverTx(tx);
  deliver_codes_.Count(r.Code);
  // Refused transactions count too, as the code is not looked at here.
  delivered_.fetch_add(1, std::memory_order_relaxed);
  return r;
}

obri::types::Result MeteredApplication::CheckTx(std::span<const uint8_t> tx) {
  Called(kCheckTx);
  obri::types::Result r = inner_.CheckTx(tx);
  check_codes_.Count(r.Code);
  return r;
}

obri::types::Result MeteredApplication::Commit() {
  Called(kCommit);
  const int64_t start = Now();
  obri::types::Result r = inner_.Commit();
  const int64_t end = Now();
  // A failed Commit leaves begun_ns_ and delivered_ untouched; the next BeginBlock overwrites
  // both, so nothing of it reaches a later block's figures.
  if (!r.IsOK()) return r;
  blocks_->Inc();
  commit_time_->Observe(end - start);
  // Taking the stamp and zeroing it keeps a Commit without its own BeginBlock from recording a
  // time. With begun at 100, start at 700 and end at 900, delivery is 600, the Commit call 200 and
  // the block 800.
  if (const int64_t begun = begun_ns_.exchange(0, std::memory_order_relaxed); begun != 0) {
    delivery_time_->Observe(start - begun);
    block_time_->Observe(end - begun);
  }
  block_txs_->Observe(delivered_.exchange(0, std::memory_order_relaxed));
  // Asked after the inner Commit so that it can report the block just stored; with no answer the
  // gas and head metrics are skipped, but the block still counts as committed.
  if (auto head = head_()) {
    block_gas_->Observe(static_cast<int64_t>(head->gas_used));
    head_number_->Set(static_cast<int64_t>(head->number));
    head_time_->Set(static_cast<int64_t>(head->time));
  }
  last_commit_ns_.store(end, std::memory_order_release);
  return r;
}

obri::types::ResponseQuery MeteredApplication::Query(const obri::types::RequestQuery& request) {
  Called(kQuery);
  return inner_.Query(request);
}

void MeteredApplication::InitChain(const std::vector<obri::types::Validator>& validators) {
  Called(kInitChain);
  inner_.InitChain(validators);
}

void MeteredApplication::BeginBlock(std::span<const uint8_t> hash, const std::optional<obri::types::Header>& header) {
  Called(kBeginBlock);
  // Stamped before the inner call, so the inner BeginBlock's work is part of the delivery time.
  begun_ns_.store(Now(), std::memory_order_relaxed);
  delivered_.store(0, std::memory_order_relaxed);
  inner_.BeginBlock(hash, header);
}

obri::types::ResponseEndBlock MeteredApplication::EndBlock(uint64_t height) {
  Called(kEndBlock);
  return inner_.EndBlock(height);
}

void MeteredApplication::RecordHead() {
  if (auto head = head_()) {
    head_number_->Set(static_cast<int64_t>(head->number));
    head_time_->Set(static_cast<int64_t>(head->time));
  }
}

std::optional<MeteredApplication::Clock::time_point> MeteredApplication::LastCommit() const {
  const int64_t ns = last_commit_ns_.load(std::memory_order_acquire);
  if (ns == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(ns));
}

}  // namespace ops
