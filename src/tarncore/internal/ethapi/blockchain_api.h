// The "eth" services of chain and state reads: PublicEthereumAPI (gas
// price, protocol version, syncing, chain id) and PublicBlockChainAPI
// (blocks, uncles, balances, code, storage, calls and gas estimates).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/big_int.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/call.h"
#include "tarncore/internal/ethapi/fee_history.h"
#include "tarncore/internal/ethapi/rpc_objects.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;

class PublicEthereumAPI {
 public:
  explicit PublicEthereumAPI(std::shared_ptr<Backend> b) : b_(std::move(b)) {}
  static void RpcMethods(rpc::MethodTable<PublicEthereumAPI>& t);

  // The gas price oracle's suggestion: the tip and the head's base fee.
  support::Result<support::BigInt> GasPrice(const rpc::Context& ctx);
  // The oracle's suggested tip (EIP-1559).
  support::Result<support::BigInt> MaxPriorityFeePerGas(const rpc::Context& ctx);
  // The base fee per blob gas of the next block (EIP-7516's BLOBBASEFEE
  // there): from Cancun on the blob fee at the excess blob gas the next
  // block has, which on this chain, carrying no blobs, stays 0, so the fee
  // is 1; "no blob base fee before Cancun" before.
  support::Result<support::BigInt> BlobBaseFee();
  // See GetFeeHistory.
  support::Result<FeeHistoryResult> FeeHistory(const rpc::Context& ctx, BlockCount count, rpc::BlockNumber last,
                                         std::optional<std::vector<double>> reward_percentiles);
  hexutil::Uint ProtocolVersion();
  // Always false: the node takes its blocks from consensus, never syncs.
  bool Syncing();
  // The chain configuration's chain id.
  support::BigInt ChainId();
  // eth_config (EIP-7910): the head's rules and the next and last forks'.
  support::Result<support::RawJson> Config(const rpc::Context& ctx);

 private:
  std::shared_ptr<Backend> b_;
};

class PublicBlockChainAPI {
 public:
  PublicBlockChainAPI(std::shared_ptr<Backend> b, std::shared_ptr<const ApiConfig> config,
                      std::shared_ptr<Deadlines> deadlines)
      : b_(std::move(b)), config_(std::move(config)), deadlines_(std::move(deadlines)) {}
  static void RpcMethods(rpc::MethodTable<PublicBlockChainAPI>& t);

  support::BigInt BlockNumber();
  // Null when the block's state is unknown.
  support::Result<std::optional<support::BigInt>> GetBalance(const rpc::Context& ctx, common::Address address,
                                                             rpc::BlockNumber number);
  // Block objects, or null.
  support::Result<std::optional<RPCBlock>> GetBlockByNumber(const rpc::Context& ctx, rpc::BlockNumber number,
                                                            bool full_tx);
  support::Result<std::optional<RPCBlock>> GetBlockByHash(const rpc::Context& ctx, common::Hash hash, bool full_tx);
  support::Result<support::RawJson> GetUncleByBlockNumberAndIndex(const rpc::Context& ctx, rpc::BlockNumber number,
                                                                  hexutil::Uint index);
  support::Result<support::RawJson> GetUncleByBlockHashAndIndex(const rpc::Context& ctx, common::Hash hash,
                                                                hexutil::Uint index);
  support::Result<std::optional<hexutil::Uint>> GetUncleCountByBlockNumber(const rpc::Context& ctx,
                                                                           rpc::BlockNumber number);
  support::Result<std::optional<hexutil::Uint>> GetUncleCountByBlockHash(const rpc::Context& ctx, common::Hash hash);
  // "0x" when the account has no code or the block is unknown.
  support::Result<std::string> GetCode(const rpc::Context& ctx, common::Address address, rpc::BlockNumber number);
  // The word under the key (read leniently as a hash); "0x" for an unknown
  // block.
  support::Result<std::string> GetStorageAt(const rpc::Context& ctx, common::Address address, std::string key,
                                            rpc::BlockNumber number);
  // The output of the call on the block (default "latest") with the state
  // overrides applied; the code's failure is an error with its text.
  support::Result<std::optional<hexutil::Bytes>> Call(const rpc::Context& ctx, CallArgs args,
                                                      std::optional<BlockNumberOrHash> block,
                                                      std::optional<StateOverride> overrides);
  // The gas the call needs on the block (default "pending"); a call that
  // cannot succeed answers its error, as Call does.
  support::Result<hexutil::Uint64> EstimateGas(const rpc::Context& ctx, CallArgs args,
                                               std::optional<BlockNumberOrHash> block,
                                               std::optional<StateOverride> overrides);
  // {"accessList", "gasUsed", "error" (when the code fails)} of the call on
  // the block (default "pending"): the access list it should carry.
  support::Result<support::RawJson> CreateAccessList(const rpc::Context& ctx, CallArgs args,
                                                     std::optional<BlockNumberOrHash> block);

 private:
  CallEnv Env() const { return {*b_, *config_, *deadlines_}; }
  support::Result<support::RawJson> Uncle(const core::types::BlockPtr& block, uint32_t index);

  std::shared_ptr<Backend> b_;
  std::shared_ptr<const ApiConfig> config_;
  std::shared_ptr<Deadlines> deadlines_;
};

}  // namespace tarncore::internal::ethapi
