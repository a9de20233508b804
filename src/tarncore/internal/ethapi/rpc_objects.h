// The JSON objects of the API: transactions as RPCTransaction, blocks and
// receipts. Each writes straight into the answer being built.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "support/big_int.h"
#include "support/json_writer.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::internal::ethapi {

// A transaction with where it stands: in a block, or pending (no block).
struct RPCTransaction {
  core::types::TransactionPtr tx;
  common::Hash block_hash;                  // zero when pending
  std::optional<uint64_t> block_number;     // empty when pending
  uint64_t index = 0;                       // 0 when pending
  // The base fee of its block, from London on: "gasPrice" is then the
  // effective price paid.
  std::optional<support::BigInt> base_fee;

  static RPCTransaction Pending(core::types::TransactionPtr tx) { return {std::move(tx), {}, std::nullopt, 0, {}}; }
};

// "blockHash", "blockNumber", "from", "gas", "gasPrice" ("maxFeePerGas",
// "maxPriorityFeePerGas" for a dynamic fee transaction), "hash", "input",
// "nonce", "to", "transactionIndex", "value", "type" ("accessList" and
// "chainId" for a typed one), "v", "r", "s" ("yParity" for a typed one).
// "from" is the signer under the rules of the transaction's own chain when
// it is replay-protected, else under the Frontier rules; the zero address
// when it cannot be recovered.
void ToJson(support::JsonWriter& w, const RPCTransaction& t);

// The signers "from" is recovered with, one per V value met, so that the
// transactions of a block are written with each signer built once.
class SenderSigners {
 public:
  // The sender as "from" shows it.
  common::Address Sender(const core::types::Transaction& tx);

 private:
  static constexpr size_t kMaxSigners = 8;
  // (typed, V or chain id) → signer.
  std::vector<std::tuple<bool, support::BigInt, core::types::SignerPtr>> by_key_;
};

// ToJson with signers shared across calls.
void WriteTransaction(support::JsonWriter& w, const RPCTransaction& t, SenderSigners& signers);

// The sender as "from" shows it.
common::Address RPCSender(const core::types::Transaction& tx);

// How a block is written.
struct BlockStyle {
  bool full_tx = false;  // transactions as objects, else as hashes
  bool pending = false;  // "hash", "nonce" and "miner" are null
  std::optional<support::BigInt> td;  // "totalDifficulty"; null when unknown
};

// The block object ("number" … "uncles"), with the later rule sets' fields
// where the block has them ("baseFeePerGas", "withdrawalsRoot",
// "blobGasUsed", "excessBlobGas", "parentBeaconBlockRoot", "requestsHash",
// and after "uncles" "withdrawals").
void WriteBlock(support::JsonWriter& w, const core::types::Block& block, const BlockStyle& style);

// A block as the block methods answer it, written when the answer is, so
// that a block of full transactions goes into the answer in one pass.
struct RPCBlock {
  core::types::BlockPtr block;
  BlockStyle style;
};
void ToJson(support::JsonWriter& w, const RPCBlock& b);
// An uncle: a block object of the header alone, with no transactions.
void WriteUncle(support::JsonWriter& w, const core::types::Header& header);

// The receipt of tx, at index in the block block_hash/number; "from" is
// recovered with signer's rules.
struct ReceiptContext {
  const core::types::Receipt& receipt;
  const core::types::Transaction& tx;
  common::Address from;
  common::Hash block_hash;
  uint64_t block_number = 0;
  uint64_t index = 0;
  // The base fee of the block, from London on ("effectiveGasPrice").
  std::optional<support::BigInt> base_fee;
};
void WriteReceipt(support::JsonWriter& w, const ReceiptContext& r);

}  // namespace tarncore::internal::ethapi
