// Values shared by the server, the services and the client: the service
// description handed to the server, the call context, subscription IDs and
// block numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"

namespace tarncore::rpc {

class Notifier;
struct Receiver;

// A service as the node registers it: its methods are reached as
// Namespace + "_" + method.
struct API {
  std::string Namespace;
  std::string Version;
  std::shared_ptr<const Receiver> Service;  // built by MakeReceiver (service.h)
  bool Public = false;                      // may be offered on public endpoints
};

// Subscription ID: "0x" and lower-case hex digits without leading zeros.
using ID = std::string;

// The context of one call: cancelled when the connection that carries the
// call closes, and the connection's notifier when it allows subscriptions.
// Copyable; copies share the cancellation.
class Context {
 public:
  Context() = default;
  Context(std::stop_token stop, std::shared_ptr<Notifier> notifier)
      : stop_(std::move(stop)), notifier_(std::move(notifier)) {}

  // Stop is requested when the call's connection (or the caller) goes away.
  const std::stop_token& stop_token() const { return stop_; }

 private:
  friend std::shared_ptr<Notifier> NotifierFromContext(const Context& ctx);

  std::stop_token stop_;
  std::shared_ptr<Notifier> notifier_;
};

// The connection's notifier, or null when the connection does not support
// subscriptions (HTTP).
std::shared_ptr<Notifier> NotifierFromContext(const Context& ctx);

// A block number as JSON-RPC methods take it: a quantity, or one of the
// named values below.
class BlockNumber {
 public:
  static constexpr int64_t kLatest = -1;
  static constexpr int64_t kPending = -2;
  static constexpr int64_t kEarliest = 0;

  constexpr BlockNumber() = default;
  constexpr explicit BlockNumber(int64_t n) : n_(n) {}
  constexpr int64_t Int64() const { return n_; }
  friend constexpr bool operator==(BlockNumber, BlockNumber) = default;

 private:
  int64_t n_ = kLatest;
};

inline constexpr BlockNumber LatestBlockNumber{BlockNumber::kLatest};
inline constexpr BlockNumber PendingBlockNumber{BlockNumber::kPending};
inline constexpr BlockNumber EarliestBlockNumber{BlockNumber::kEarliest};

// Parses the JSON text of a block number: white space and one pair of
// surrounding double quotes are trimmed, then "latest", "pending",
// "earliest", "safe" or "finalized" (both the head: consensus decides a block
// once and for all) or a "0x" quantity is accepted. A quantity above the largest
// int64 fails with "Blocknumber too high"; hex errors use the quantity
// texts ("missing 0x prefix for hex data", ...).
support::Result<BlockNumber> ParseBlockNumber(std::string_view json_text);

// JSON conversions (found by argument-dependent lookup).
support::Error FromJson(const support::JsonValue& v, BlockNumber& out);
void ToJson(support::JsonWriter& w, BlockNumber n);

}  // namespace tarncore::rpc
