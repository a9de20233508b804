/*
 * Answers the read-only queries about fees, chain configuration, blocks, uncles, accounts and
 * storage, and runs calls that send no transaction. Each method fetches what it needs from the
 * backend, passes a backend error on as an error, and turns a missing block into an empty answer,
 * a JSON null or "0x", depending on its result type. Calls, gas estimates and access lists are
 * handed to shared functions, and the methods here only pick default blocks and shape the results.
 */
#include "tarncore/internal/ethapi/blockchain_api.h"

#include "tarncore/consensus/misc/eip4844.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/internal/ethapi/eth_config.h"
#include "tarncore/internal/ethapi/rpc_objects.h"
#include "tarncore/log/logger.h"

namespace tarncore::internal::ethapi {

namespace {
// The ready-made answer for an uncle that does not exist, returned in place of an error.
const support::RawJson kNull{"null"};
}  // namespace

void PublicEthereumAPI::RpcMethods(rpc::MethodTable<PublicEthereumAPI>& t) {
  t.Method("GasPrice", &PublicEthereumAPI::GasPrice)
      .Method("MaxPriorityFeePerGas", &PublicEthereumAPI::MaxPriorityFeePerGas)
      .Method("BlobBaseFee", &PublicEthereumAPI::BlobBaseFee)
      .Method("FeeHistory", &PublicEthereumAPI::FeeHistory)
      .Method("ProtocolVersion", &PublicEthereumAPI::ProtocolVersion)
      .Method("Syncing", &PublicEthereumAPI::Syncing)
      .Method("ChainId", &PublicEthereumAPI::ChainId)
      .Method("Config", &PublicEthereumAPI::Config);
}

support::Result<support::BigInt> PublicEthereumAPI::GasPrice(const rpc::Context& ctx) { return b_->SuggestPrice(ctx); }

support::Result<support::BigInt> PublicEthereumAPI::MaxPriorityFeePerGas(const rpc::Context& ctx) {
  return b_->SuggestTipCap(ctx);
}

support::Result<support::BigInt> PublicEthereumAPI::BlobBaseFee() {
  const core::types::Header& head = b_->CurrentBlock()->header();
  // The fork is judged for the block that would follow the head, because the fee returned is that
  // block's: its excess blob gas is computed from the head's excess and the blob gas the head
  // used. At the last block before Cancun the method can therefore already answer.
  if (!core::types::NextBlockRules(b_->ChainConfig(), head).IsCancun()) {
    return support::Fail(support::Error::New("no blob base fee before Cancun"));
  }
  return consensus::misc::CalcBlobFee(consensus::misc::CalcExcessBlobGas(head.ExcessBlobGas, head.BlobGasUsed));
}

support::Result<FeeHistoryResult> PublicEthereumAPI::FeeHistory(const rpc::Context& ctx, BlockCount count,
                                                          rpc::BlockNumber last,
                                                          std::optional<std::vector<double>> reward_percentiles) {
  // Omitted percentiles become an empty list, so GetFeeHistory sees no difference between the two.
  return GetFeeHistory(*b_, ctx, count.value, last, reward_percentiles.value_or(std::vector<double>{}));
}

hexutil::Uint PublicEthereumAPI::ProtocolVersion() { return {static_cast<uint32_t>(b_->ProtocolVersion())}; }

bool PublicEthereumAPI::Syncing() { return false; }

support::BigInt PublicEthereumAPI::ChainId() {
  const auto& id = b_->ChainConfig().ChainId;
  // A chain configuration without an id is answered as zero, not as an error.
  return id ? *id : support::BigInt();
}

support::Result<support::RawJson> PublicEthereumAPI::Config(const rpc::Context& ctx) {
  auto genesis = b_->HeaderByNumber(ctx, rpc::BlockNumber(0));
  // Two cases are kept apart: the outer result fails when the lookup itself failed, and the inner
  // optional is empty when the lookup worked but found no header.
  if (!genesis) return support::Fail(genesis.error());
  if (!*genesis) return support::Fail(support::Error::New("genesis not found"));
  // Kept in a local so that the block, and the header passed on from it below, stay alive until
  // the answer is built. Reading the head once also makes the header and the fork come from the
  // same block even if the chain moves meanwhile.
  const core::types::BlockPtr head = b_->CurrentBlock();
  const params::ChainConfig& config = b_->ChainConfig();
  // A failed lookup, a missing header and a time beyond 64 bits all come back as empty, so
  // EthConfig cannot tell them apart. The lambda captures by reference and must not be kept after
  // this method returns.
  const auto block_time = [&](uint64_t number) -> std::optional<uint64_t> {
    auto h = b_->HeaderByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>(number)));
    if (!h || !*h || !(*h)->Time.IsUint64()) return std::nullopt;
    return (*h)->Time.Uint64();
  };
  // A genesis time that does not fit in 64 bits is replaced by 0.
  const Genesis first{(*genesis)->Hash(), (*genesis)->Time.IsUint64() ? (*genesis)->Time.Uint64() : 0};
  // The fork is taken from the rules of the head itself, whereas BlobBaseFee asks for the rules of
  // the block after it.
  return support::RawJson{EthConfig(config, first, head->header(), core::types::HeaderRules(config, head->header()).fork, block_time)};
}

void PublicBlockChainAPI::RpcMethods(rpc::MethodTable<PublicBlockChainAPI>& t) {
  t.Method("BlockNumber", &PublicBlockChainAPI::BlockNumber)
      .Method("GetBalance", &PublicBlockChainAPI::GetBalance)
      .Method("GetBlockByNumber", &PublicBlockChainAPI::GetBlockByNumber)
      .Method("GetBlockByHash", &PublicBlockChainAPI::GetBlockByHash)
      .Method("GetUncleByBlockNumberAndIndex", &PublicBlockChainAPI::GetUncleByBlockNumberAndIndex)
      .Method("GetUncleByBlockHashAndIndex", &PublicBlockChainAPI::GetUncleByBlockHashAndIndex)
      .Method("GetUncleCountByBlockNumber", &PublicBlockChainAPI::GetUncleCountByBlockNumber)
      .Method("GetUncleCountByBlockHash", &PublicBlockChainAPI::GetUncleCountByBlockHash)
      .Method("GetCode", &PublicBlockChainAPI::GetCode)
      .Method("GetStorageAt", &PublicBlockChainAPI::GetStorageAt)
      .Method("Call", &PublicBlockChainAPI::Call)
      .Method("EstimateGas", &PublicBlockChainAPI::EstimateGas)
      .Method("CreateAccessList", &PublicBlockChainAPI::CreateAccessList);
}

namespace {

// Wraps a block with the options its JSON form depends on. The block must not be null; both
// callers return an empty answer before they get here.
std::optional<RPCBlock> AnswerBlock(Backend& b, core::types::BlockPtr block, bool full_tx, bool pending) {
  RPCBlock answer{std::move(block), {}};
  answer.style.full_tx = full_tx;
  answer.style.pending = pending;
  // The hash is read through answer.block because block was moved from above and is null by now. A
  // pending block gets no total difficulty: it is still in progress and not yet part of the chain.
  // For other blocks the value can also be empty, when the backend does not know it.
  if (!pending) answer.style.td = b.GetTd(answer.block->Hash());
  return answer;
}

}  // namespace

support::BigInt PublicBlockChainAPI::BlockNumber() { return b_->CurrentBlock()->Number(); }

support::Result<std::optional<support::BigInt>> PublicBlockChainAPI::GetBalance(const rpc::Context& ctx,
                                                                                common::Address address,
                                                                                rpc::BlockNumber number) {
  auto sh = b_->StateAndHeaderByNumber(ctx, number);
  if (!sh) return support::Fail(sh.error());
  // A missing block gives an empty answer, which keeps it apart from an account with a balance of
  // zero.
  if (!sh->state) return std::optional<support::BigInt>();
  return std::optional<support::BigInt>(sh->state->GetBalance(address));
}

support::Result<std::optional<RPCBlock>> PublicBlockChainAPI::GetBlockByNumber(const rpc::Context& ctx,
                                                                               rpc::BlockNumber number,
                                                                               bool full_tx) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  if (!*block) return std::optional<RPCBlock>();
  // Pending is decided by what was asked for, not by the block that came back. A block fetched by
  // its hash is always shown as a normal one.
  return AnswerBlock(*b_, std::move(*block), full_tx, number == rpc::PendingBlockNumber);
}

support::Result<std::optional<RPCBlock>> PublicBlockChainAPI::GetBlockByHash(const rpc::Context& ctx,
                                                                             common::Hash hash, bool full_tx) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  if (!*block) return std::optional<RPCBlock>();
  return AnswerBlock(*b_, std::move(*block), full_tx, false);
}

// Shared by the lookups by number and by hash. A null block and an index past the end both give a
// JSON null; with two uncles, 0 and 1 are valid and 2 gives null. The index is unsigned, so one
// comparison covers the whole range.
support::Result<support::RawJson> PublicBlockChainAPI::Uncle(const core::types::BlockPtr& block, uint32_t index) {
  if (!block) return kNull;
  const auto& uncles = block->Uncles();
  if (index >= uncles.size()) {
    log::Debug("Requested uncle not found", "number", block->Number(), "hash", block->Hash(), "index", index);
    return kNull;
  }
  std::string out;
  support::JsonWriter w(out);
  WriteUncle(w, uncles[index]);
  return support::RawJson{std::move(out)};
}

support::Result<support::RawJson> PublicBlockChainAPI::GetUncleByBlockNumberAndIndex(const rpc::Context& ctx,
                                                                                     rpc::BlockNumber number,
                                                                                     hexutil::Uint index) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  return Uncle(*block, index.value);
}

support::Result<support::RawJson> PublicBlockChainAPI::GetUncleByBlockHashAndIndex(const rpc::Context& ctx,
                                                                                   common::Hash hash,
                                                                                   hexutil::Uint index) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  return Uncle(*block, index.value);
}

support::Result<std::optional<hexutil::Uint>> PublicBlockChainAPI::GetUncleCountByBlockNumber(
    const rpc::Context& ctx, rpc::BlockNumber number) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  // Empty means that there is no such block, while a block without uncles gives a count of 0.
  if (!*block) return std::optional<hexutil::Uint>();
  return std::optional<hexutil::Uint>(hexutil::Uint{static_cast<uint32_t>((*block)->Uncles().size())});
}

support::Result<std::optional<hexutil::Uint>> PublicBlockChainAPI::GetUncleCountByBlockHash(const rpc::Context& ctx,
                                                                                            common::Hash hash) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  if (!*block) return std::optional<hexutil::Uint>();
  return std::optional<hexutil::Uint>(hexutil::Uint{static_cast<uint32_t>((*block)->Uncles().size())});
}

support::Result<std::string> PublicBlockChainAPI::GetCode(const rpc::Context& ctx, common::Address address,
                                                          rpc::BlockNumber number) {
  auto sh = b_->StateAndHeaderByNumber(ctx, number);
  if (!sh) return support::Fail(sh.error());
  // GetCode and GetStorageAt answer "0x" for a missing block, unlike GetBalance, because their
  // result is a plain string with no room for an empty answer.
  if (!sh->state) return std::string("0x");
  return hexutil::Encode(sh->state->GetCode(address));
}

support::Result<std::string> PublicBlockChainAPI::GetStorageAt(const rpc::Context& ctx, common::Address address,
                                                               std::string key, rpc::BlockNumber number) {
  auto sh = b_->StateAndHeaderByNumber(ctx, number);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state) return std::string("0x");
  // The slot comes back as a full 32-byte hex text, so a slot holding zero is "0x" followed by 64
  // zeros and differs from the bare "0x" of a missing block.
  return sh->state->GetState(address, common::HexToHash(key)).Hex();
}

support::Result<std::optional<hexutil::Bytes>> PublicBlockChainAPI::Call(const rpc::Context& ctx, CallArgs args,
                                                                         std::optional<BlockNumberOrHash> block,
                                                                         std::optional<StateOverride> overrides) {
  // Without a block argument the call runs on the latest block, the default of BlockNumberOrHash.
  // The deadline is a point in time, so the configured timeout starts to count here, before DoCall
  // has done any work.
  auto r = DoCall(ctx, Env(), args, block.value_or(BlockNumberOrHash{}), overrides ? &*overrides : nullptr,
                  Deadlines::Clock::now() + config_->call_timeout);
  // The result is unwrapped in layers, and the order matters because each test makes the next
  // dereference valid: first a failure to run at all, then a run that gave no result, and last an
  // error raised by the machine itself, which RunError turns into the error of the request.
  if (!r) return support::Fail(r.error());
  if (!*r) return std::optional<hexutil::Bytes>();
  if ((*r)->vm_err) return support::Fail(RunError(**r));
  return std::optional<hexutil::Bytes>(hexutil::Bytes{std::move((*r)->ret)});
}

support::Result<hexutil::Uint64> PublicBlockChainAPI::EstimateGas(const rpc::Context& ctx, CallArgs args,
                                                                  std::optional<BlockNumberOrHash> block,
                                                                  std::optional<StateOverride> overrides) {
  // The ethapi:: prefix is required: inside this class the bare name finds the member function,
  // which hides the free one. The default block is pending here, not latest as in Call, so an
  // estimate takes the transactions delivered so far into account.
  auto gas = ethapi::EstimateGas(ctx, Env(), args, block.value_or(BlockNumberOrHash{rpc::PendingBlockNumber, {}}),
                                 overrides ? &*overrides : nullptr);
  if (!gas) return support::Fail(gas.error());
  return hexutil::Uint64{*gas};
}

support::Result<support::RawJson> PublicBlockChainAPI::CreateAccessList(const rpc::Context& ctx, CallArgs args,
                                                                        std::optional<BlockNumberOrHash> block) {
  // As in EstimateGas, the prefix selects the free function and the pending block is the default.
  // Overrides are not offered by this method.
  auto r = ethapi::CreateAccessList(ctx, Env(), args, block.value_or(BlockNumberOrHash{rpc::PendingBlockNumber, {}}));
  if (!r) return support::Fail(r.error());
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("accessList");
  core::types::ToJson(w, r->access_list);
  w.Key("gasUsed").String(hexutil::EncodeUint64(r->gas_used));
  // An error of the machine does not fail the request, as it does in Call. It is reported in an
  // "error" member next to the list and the gas used, and the member is left out when the run
  // succeeded.
  if (r->vm_err) w.Key("error").String(r->vm_err.Text());
  w.EndObject();
  // The writer fills out by reference, so the object must be closed before the text is moved into
  // the answer.
  return support::RawJson{std::move(out)};
}

}  // namespace tarncore::internal::ethapi
