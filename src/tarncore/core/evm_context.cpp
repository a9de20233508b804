#include "tarncore/core/evm_context.h"

#include "tarncore/consensus/misc/eip4844.h"

namespace tarncore::core {

vm::Context NewEVMContext(const types::Message& msg, const types::Header& header, const ChainContext* chain,
                          const std::optional<common::Address>& author) {
  vm::Context ctx;
  ctx.CanTransfer = vm::CanTransfer;
  ctx.Transfer = vm::Transfer;
  ctx.GetHash = GetHashFn(header, chain);
  ctx.Origin = msg.From();
  ctx.Coinbase = author ? *author : chain != nullptr ? chain->Author(header) : header.Coinbase;
  ctx.BlockNumber = header.Number;
  ctx.Time = header.Time;
  ctx.Difficulty = header.Difficulty;
  // Past the merge the difficulty is 0 and the mixHash carries the
  // randomness the block's producer supplied (EIP-4399).
  if (header.Difficulty.Sign() == 0) ctx.Random = header.MixDigest;
  ctx.GasLimit = header.GasLimit;
  ctx.GasPrice = msg.GasPrice();
  if (header.BaseFee) {
    // London (EIP-1559): the price paid is the tip on top of the base fee,
    // capped by the fee cap (a legacy transaction's price is both).
    ctx.BaseFee = *header.BaseFee;
    const support::BigInt offered = msg.GasTipCap() + *header.BaseFee;
    ctx.GasPrice = offered < msg.GasFeeCap() ? offered : msg.GasFeeCap();
  }
  // From Cancun on the header carries the excess blob gas (0 on a chain
  // that carries no blobs); before, BLOBBASEFEE does not exist.
  ctx.BlobBaseFee = consensus::misc::CalcBlobFee(header.ExcessBlobGas.value_or(0));
  return ctx;
}

std::function<common::Hash(uint64_t)> GetHashFn(const types::Header& ref, const ChainContext* chain) {
  // Copied so that the returned function does not depend on ref staying alive; chain is captured
  // as a pointer and must outlive the function.
  const common::Hash parent = ref.ParentHash;
  const support::BigInt number = ref.Number;
  return [chain, parent, number](uint64_t n) -> common::Hash {
    if (chain == nullptr || number.Sign() <= 0 || !number.IsUint64()) return {};
    // With ref at block 10 the walk starts at 9: asking for 7 loads 9, 8 and 7, while asking for
    // 10 stops at 9.
    std::optional<types::Header> h = chain->GetHeader(parent, number.Uint64() - 1);
    while (h) {
      if (!h->Number.IsUint64()) return {};
      const uint64_t num = h->Number.Uint64();
      if (num == n) return h->Hash();
      if (num == 0 || num < n) return {};
      h = chain->GetHeader(h->ParentHash, num - 1);
    }
    return {};
  };
}

}  // namespace tarncore::core
