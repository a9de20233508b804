#include "tarncore/rpc/types.h"

#include <cstdio>
#include <limits>

#include "support/result.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/rpc/subscription.h"

namespace tarncore::rpc {

std::shared_ptr<Notifier> NotifierFromContext(const Context& ctx) { return ctx.notifier_; }

namespace {

inline constexpr support::ErrorDef ErrBlockNumberTooHigh{"Blocknumber too high"};

}  // namespace

support::Result<BlockNumber> ParseBlockNumber(std::string_view input) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!input.empty() && is_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_space(input.back())) input.remove_suffix(1);
  if (input.size() >= 2 && input.front() == '"' && input.back() == '"') input = input.substr(1, input.size() - 2);
  if (input == "earliest") return EarliestBlockNumber;
  // A decided block is final at once: "safe" and "finalized" are the head.
  if (input == "latest" || input == "safe" || input == "finalized") return LatestBlockNumber;
  if (input == "pending") return PendingBlockNumber;
  auto n = common::hexutil::DecodeUint64(input);
  if (!n) return support::Fail(n.error());
  if (*n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return support::Fail(ErrBlockNumberTooHigh);
  return BlockNumber(static_cast<int64_t>(*n));
}

support::Error FromJson(const support::JsonValue& v, BlockNumber& out) {
  // A null argument leaves the value unchanged, as for every other type.
  if (v.is_null()) return {};
  // The text form is read from the raw JSON, so a string is taken without
  // unescaping, as block number texts never need escapes.
  std::string built;
  // The view may point into built, so built is declared outside the if to outlive it.
  std::string_view text = v.raw();
  if (text.empty()) {
    built = v.Serialize();
    text = built;
  }
  auto n = ParseBlockNumber(text);
  if (!n) return n.error();
  out = *n;
  return {};
}

// Earliest has no case here, being plain 0, so it is written as "0x0".
void ToJson(support::JsonWriter& w, BlockNumber n) {
  switch (n.Int64()) {
    case BlockNumber::kLatest: w.String("latest"); return;
    case BlockNumber::kPending: w.String("pending"); return;
    default: break;
  }
  char buf[24];
  int len = std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n.Int64()));
  w.String(std::string_view(buf, static_cast<size_t>(len)));
}

}  // namespace tarncore::rpc
