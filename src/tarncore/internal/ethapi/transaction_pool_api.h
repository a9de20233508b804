// PublicTransactionPoolAPI ("eth"): transactions by block and index, by
// hash, raw forms, receipts, counts, and sending, signing and resending.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "tarncore/internal/ethapi/addr_locker.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/call.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;

class PublicTransactionPoolAPI {
 public:
  PublicTransactionPoolAPI(std::shared_ptr<Backend> b, std::shared_ptr<AddrLocker> nonce_lock,
                           std::shared_ptr<const ApiConfig> config, std::shared_ptr<Deadlines> deadlines)
      : b_(std::move(b)),
        nonce_lock_(std::move(nonce_lock)),
        config_(std::move(config)),
        deadlines_(std::move(deadlines)) {}
  static void RpcMethods(rpc::MethodTable<PublicTransactionPoolAPI>& t);

  // Lookups answer null when the block or transaction is unknown.
  support::Result<std::optional<hexutil::Uint>> GetBlockTransactionCountByNumber(const rpc::Context& ctx,
                                                                                 rpc::BlockNumber number);
  support::Result<std::optional<hexutil::Uint>> GetBlockTransactionCountByHash(const rpc::Context& ctx,
                                                                               common::Hash hash);
  support::Result<support::RawJson> GetTransactionByBlockNumberAndIndex(const rpc::Context& ctx,
                                                                        rpc::BlockNumber number,
                                                                        hexutil::Uint index);
  support::Result<support::RawJson> GetTransactionByBlockHashAndIndex(const rpc::Context& ctx, common::Hash hash,
                                                                      hexutil::Uint index);
  support::Result<std::optional<hexutil::Bytes>> GetRawTransactionByBlockNumberAndIndex(const rpc::Context& ctx,
                                                                                        rpc::BlockNumber number,
                                                                                        hexutil::Uint index);
  support::Result<std::optional<hexutil::Bytes>> GetRawTransactionByBlockHashAndIndex(const rpc::Context& ctx,
                                                                                      common::Hash hash,
                                                                                      hexutil::Uint index);
  // The account nonce in that block's state; for "pending" also counting
  // the sender's transactions waiting in the pool.
  support::Result<std::optional<hexutil::Uint64>> GetTransactionCount(const rpc::Context& ctx,
                                                                      common::Address address,
                                                                      rpc::BlockNumber number);
  // A mined transaction, else one in the pool (in pending form), else null.
  support::RawJson GetTransactionByHash(common::Hash hash);
  std::optional<hexutil::Bytes> GetRawTransactionByHash(common::Hash hash);
  support::RawJson GetTransactionReceipt(common::Hash hash);

  // Signs with the sender's unlocked key and submits; the hash.
  support::Result<common::Hash> SendTransaction(const rpc::Context& ctx, SendTxArgs args);
  support::Result<std::string> SendRawTransaction(const rpc::Context& ctx, hexutil::Bytes encoded);
  // A 65-byte [R || S || V] signature (V 27 or 28) of the message's sign
  // hash; the account must be unlocked.
  support::Result<hexutil::Bytes> Sign(common::Address address, hexutil::Bytes data);
  // The same signature of the EIP-712 hash of typed data, given as an
  // object or as its JSON text (as wallets send it).
  support::Result<hexutil::Bytes> SignTypedData_v4(common::Address address, support::JsonValue typed_data);
  // {"raw", "tx"}: signed, not submitted.
  support::Result<support::RawJson> SignTransaction(const rpc::Context& ctx, SendTxArgs args);
  // The pool's transactions sent by this node's accounts.
  support::Result<support::RawJson> PendingTransactions();
  // Replaces a pool transaction of the sender with the same signing hash by
  // one with the given gas price and limit.
  support::Result<common::Hash> Resend(const rpc::Context& ctx, SendTxArgs args, std::optional<hexutil::Big> gas_price,
                                       std::optional<hexutil::Big> gas_limit);

 private:
  // Sets defaults and signs with the unlocked key; the nonce lock must be
  // held by the caller when args has no nonce.
  support::Result<core::types::TransactionPtr> SignWithUnlocked(const rpc::Context& ctx, SendTxArgs& args);

  CallEnv Env() const { return {*b_, *config_, *deadlines_}; }

  std::shared_ptr<Backend> b_;
  std::shared_ptr<AddrLocker> nonce_lock_;
  std::shared_ptr<const ApiConfig> config_;
  std::shared_ptr<Deadlines> deadlines_;
};

}  // namespace tarncore::internal::ethapi
