#include "tarncore/consensus/ethash/ethash.h"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "support/go_format.h"
#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/consensus/misc/misc.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

const BigInt& MaxGasLimit() {
  static const BigInt v = BigInt(1).Lsh(63) - BigInt(1);
  return v;
}

BigInt Now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return BigInt(static_cast<int64_t>(secs.count()));
}

// The number of the header's parent, or none for a genesis header (whose
// parent no store can hold).
std::optional<uint64_t> ParentNumber(const types::Header& header) {
  if (header.Number.Sign() <= 0 || !header.Number.IsUint64()) return std::nullopt;
  return header.Number.Uint64() - 1;
}

bool Known(const ChainReader& chain, const types::Header& header) {
  return header.Number.IsUint64() && chain.GetHeader(header.Hash(), header.Number.Uint64()).has_value();
}

}  // namespace

const BigInt& FrontierBlockReward() {
  static const BigInt v = *BigInt::FromString("5000000000000000000");
  return v;
}
const BigInt& ByzantiumBlockReward() {
  static const BigInt v = *BigInt::FromString("3000000000000000000");
  return v;
}
const BigInt& ConstantinopleBlockReward() {
  static const BigInt v = *BigInt::FromString("2000000000000000000");
  return v;
}

std::unique_ptr<Ethash> Ethash::NewFaker() { return std::unique_ptr<Ethash>(new Ethash()); }

support::Error Ethash::VerifyHeader(const ChainReader& chain, const types::Header& header, bool seal) const {
  if (Known(chain, header)) return {};
  const auto parent_number = ParentNumber(header);
  const auto parent = parent_number ? chain.GetHeader(header.ParentHash, *parent_number) : std::nullopt;
  if (!parent) return ErrUnknownAncestor;
  return VerifyHeaderWithParent(chain, header, *parent, false, seal);
}

std::unique_ptr<HeaderVerification> Ethash::VerifyHeaders(const ChainReader& chain,
                                                          std::vector<types::Header> headers,
                                                          std::vector<bool> seals) const {
  const size_t n = headers.size();
  auto check = [this, &chain, headers = std::move(headers), seals = std::move(seals)](size_t i) -> support::Error {
    const types::Header& header = headers[i];
    std::optional<types::Header> stored;
    const types::Header* parent = nullptr;
    if (i > 0 && headers[i - 1].Hash() == header.ParentHash) {
      parent = &headers[i - 1];
    } else if (i == 0) {
      if (const auto number = ParentNumber(header)) stored = chain.GetHeader(header.ParentHash, *number);
      if (stored) parent = &*stored;
    }
    if (parent == nullptr) return ErrUnknownAncestor;
    if (Known(chain, header)) return {};
    return VerifyHeaderWithParent(chain, header, *parent, false, seals[i]);
  };
  return StartHeaderVerification(n, std::move(check));
}

support::Error Ethash::VerifyHeaderWithParent(const ChainReader& chain, const types::Header& header,
                                              const types::Header& parent, bool uncle, bool seal) const {
  if (header.Extra.size() > MaximumExtraDataSize) {
    return support::Errorf("extra-data too long: %d > %d", header.Extra.size(), MaximumExtraDataSize);
  }
  if (!uncle && header.Time > Now()) return ErrFutureBlock;
  if (header.Time <= parent.Time) return ErrZeroBlockTime;

  const params::ChainConfig& config = chain.Config();
  const BigInt expected = ethash::CalcDifficulty(config, header.Time, parent);
  if (expected != header.Difficulty) {
    return support::Errorf("invalid difficulty: have %v, want %v", header.Difficulty, expected);
  }
  if (header.GasLimit > MaxGasLimit()) {
    return support::Errorf("invalid gasLimit: have %v, max %v", header.GasLimit, MaxGasLimit());
  }
  if (header.GasUsed > header.GasLimit) {
    return support::Errorf("invalid gasUsed: have %v, gasLimit %v", header.GasUsed, header.GasLimit);
  }
  const bool london = config.IsLondon(header.Number);
  const BigInt parent_limit = core::types::ParentGasLimit(config, parent);
  const BigInt diff = (header.GasLimit - parent_limit).Abs();
  const BigInt limit = parent_limit.Quo(BigInt(params::GasLimitBoundDivisor));
  if (diff >= limit || header.GasLimit < BigInt(params::MinGasLimit)) {
    return support::Errorf("invalid gas limit: have %v, want %v += %v", header.GasLimit, parent_limit, limit);
  }
  if (london) {
    // EIP-1559: the base fee follows from the parent's.
    if (!header.BaseFee) return support::Error::New("header is missing baseFee");
    const BigInt want = core::types::NextBaseFee(config, parent);
    if (*header.BaseFee != want)
      return support::Errorf("invalid baseFee: have %v, want %v, parentBaseFee %v, parentGasUsed %v", *header.BaseFee,
                             want, core::types::HeaderBaseFee(parent), parent.GasUsed);
  } else if (header.BaseFee) {
    return support::Errorf("invalid baseFee before fork: have %v, expected 'nil'", *header.BaseFee);
  }
  if (header.Number - parent.Number != BigInt(1)) return ErrInvalidNumber;
  if (seal) {
    if (support::Error err = VerifySeal(chain, header)) return err;
  }
  if (support::Error err = misc::VerifyDAOHeaderExtraData(config, header.Number, header.Extra)) return err;
  return misc::VerifyForkHashes(config, header.Number, header.Hash(), uncle);
}

support::Error Ethash::VerifyUncles(const ChainReader& chain, const types::Block& block) const {
  if (block.Uncles().size() > MaxUncles) return ErrTooManyUncles;
  if (block.Uncles().empty()) return {};

  // The block's recent ancestors and every uncle they already included.
  std::unordered_set<common::Hash> uncles;
  std::unordered_map<common::Hash, types::Header> ancestors;
  common::Hash parent = block.ParentHash();
  uint64_t number = block.NumberU64();
  for (uint64_t i = 0; i < UncleGenerations && number > 0; ++i) {
    --number;
    const types::BlockPtr ancestor = chain.GetBlock(parent, number);
    if (!ancestor) break;
    ancestors.emplace(ancestor->Hash(), ancestor->GetHeader());
    for (const types::Header& u : ancestor->Uncles()) uncles.insert(u.Hash());
    parent = ancestor->ParentHash();
  }
  ancestors.emplace(block.Hash(), block.GetHeader());
  uncles.insert(block.Hash());

  for (const types::Header& uncle : block.Uncles()) {
    const common::Hash hash = uncle.Hash();
    if (!uncles.insert(hash).second) return ErrDuplicateUncle;
    if (ancestors.contains(hash)) return ErrUncleIsAncestor;
    const auto uncle_parent = ancestors.find(uncle.ParentHash);
    if (uncle_parent == ancestors.end() || uncle.ParentHash == block.ParentHash()) return ErrDanglingUncle;
    if (support::Error err = VerifyHeaderWithParent(chain, uncle, uncle_parent->second, true, true)) return err;
  }
  return {};
}

support::Error Ethash::VerifySeal(const ChainReader&, const types::Header&) const {
  // Fake mode: blocks are ordered by the consensus engine, not by work.
  return {};
}

BigInt Ethash::CalcDifficulty(const ChainReader& chain, const BigInt& time, const types::Header& parent) const {
  return ethash::CalcDifficulty(chain.Config(), time, parent);
}

void AccumulateRewards(const params::ChainConfig& config, state::StateDB& state, const types::Header& header,
                       const std::vector<types::Header>& uncles) {
  const BigInt& block_reward = config.IsConstantinople(header.Number) ? ConstantinopleBlockReward()
                               : config.IsByzantium(header.Number)    ? ByzantiumBlockReward()
                                                                      : FrontierBlockReward();
  BigInt reward = block_reward;
  for (const types::Header& uncle : uncles) {
    const BigInt r = (uncle.Number + BigInt(8) - header.Number) * block_reward;
    state.AddBalance(uncle.Coinbase, r.Quo(BigInt(8)));
    reward += block_reward.Quo(BigInt(32));
  }
  state.AddBalance(header.Coinbase, reward);
}

types::BlockPtr Ethash::Finalize(const ChainReader& chain, types::Header& header, state::StateDB& state,
                                 const types::Transactions& txs, const std::vector<types::Header>& uncles,
                                 const types::Receipts& receipts) const {
  AccumulateRewards(chain.Config(), state, header, uncles);
  header.Root = state.IntermediateRoot(chain.Config().IsEIP158(header.Number));
  return types::NewBlock(header, txs, uncles, receipts);
}

}  // namespace tarncore::consensus::ethash
