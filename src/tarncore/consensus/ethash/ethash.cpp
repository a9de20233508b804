/*
 * Applies the proof-of-work chain's rules to headers and uncles, pays what a block earns and
 * assembles the finished block. Single and batch header checks each find the parent, decide from
 * its total difficulty whether the header falls past the merge, and then meet in
 * VerifyHeaderWithParent; uncles go through the same function with their own flags. That function
 * leaves the fields tied to particular forks to VerifyForkFields. Finalize runs after the
 * transactions: it credits rewards and withdrawals, takes the state root, then builds the block.
 * VerifySeal accepts every header, so asking for the seal check changes no result here.
 */
#include "tarncore/consensus/ethash/ethash.h"

#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "support/go_format.h"
#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/consensus/misc/misc.h"
#include "tarncore/consensus/misc/eip4844.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

// 2^63 − 1, the largest gas limit a header may carry. The shift is done in BigInt, since 2^63 does
// not fit a signed 64-bit integer.
const BigInt& MaxGasLimit() {
  static const BigInt v = BigInt(1).Lsh(63) - BigInt(1);
  return v;
}

// Whole seconds since the epoch with the fraction dropped, so that it compares directly with a
// header's Time.
BigInt Now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return BigInt(static_cast<int64_t>(secs.count()));
}

// The number of the header's parent, or none for a genesis header (whose
// parent no store can hold).
std::optional<uint64_t> ParentNumber(const types::Header& header) {
  // Both tests must come before the subtraction: number 0 would wrap to 2^64 − 1, and a number
  // above 64 bits has no key to look its parent up by.
  if (header.Number.Sign() <= 0 || !header.Number.IsUint64()) return std::nullopt;
  return header.Number.Uint64() - 1;
}

// True when the chain already stores this very header. A number beyond 64 bits counts as not
// stored, and the lookup is never made with a cut-off number.
bool Known(const ChainReader& chain, const types::Header& header) {
  return header.Number.IsUint64() && chain.GetHeader(header.Hash(), header.Number.Uint64()).has_value();
}

}  // namespace

// Block rewards are in wei: 5 × 10^18 is 5 ether. The result of parsing is dereferenced unchecked,
// so the literal must stay a valid decimal number.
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
  // A stored header is accepted at once, before its parent is looked up and whatever seal says.
  if (Known(chain, header)) return {};
  const auto parent_number = ParentNumber(header);
  const auto parent = parent_number ? chain.GetHeader(header.ParentHash, *parent_number) : std::nullopt;
  if (!parent) return ErrUnknownAncestor;
  const auto post_merge = PastTheMerge(chain, *parent);
  // No answer means the parent's total difficulty is not stored. Without it neither rule set can
  // be chosen, so this is reported like a missing parent.
  if (!post_merge) return ErrUnknownAncestor;
  return VerifyHeaderWithParent(chain, header, *parent, *post_merge, false, seal);
}

// Tells whether a child of parent is under the merge rules. A chain without a terminal total
// difficulty never is, and one with a terminal value of 0 is from the start; neither case reads
// the store. Otherwise the parent's stored total decides, and nullopt means that it is not there.
std::optional<bool> Ethash::PastTheMerge(const ChainReader& chain, const types::Header& parent) {
  const params::ChainConfig& config = chain.Config();
  if (!config.TerminalTotalDifficulty) return false;
  if (config.TerminalTotalDifficulty->Sign() == 0) return true;
  const auto td = chain.GetTd(parent.Hash(), parent.Number.LowUint64());
  if (!td) return std::nullopt;
  return config.IsPostMerge(*td);
}

std::unique_ptr<HeaderVerification> Ethash::VerifyHeaders(const ChainReader& chain,
                                                          std::vector<types::Header> headers,
                                                          std::vector<bool> seals) const {
  // Taken before headers is moved into the closure below, after which its size can no longer be
  // relied on.
  const size_t n = headers.size();
  // The checks run in order on one thread, so the total difficulty of each
  // header's parent follows from the one before: only the first parent's is
  // read from the chain.
  auto check = [this, &chain, headers = std::move(headers), seals = std::move(seals),
                parent_td = std::optional<BigInt>()](size_t i) mutable -> support::Error {
    const types::Header& header = headers[i];
    const params::ChainConfig& config = chain.Config();
    // Declared outside the branches because parent may point into it until the check returns.
    std::optional<types::Header> stored;
    const types::Header* parent = nullptr;
    // From the second header on, the parent must be the previous header of the batch; the chain is
    // not searched for another one, so a gap in the batch gives ErrUnknownAncestor.
    if (i > 0 && headers[i - 1].Hash() == header.ParentHash) {
      parent = &headers[i - 1];
      // Moves the running total on by one block. If the first parent's total is 1000 and the batch
      // has difficulties 10, 12 and 11, the checks use 1000, 1010 and 1022.
      if (parent_td) *parent_td += parent->Difficulty;
    } else if (i == 0) {
      if (const auto number = ParentNumber(header)) stored = chain.GetHeader(header.ParentHash, *number);
      if (stored) {
        parent = &*stored;
        if (config.TerminalTotalDifficulty) parent_td = chain.GetTd(stored->Hash(), stored->Number.LowUint64());
      }
    }
    if (parent == nullptr) return ErrUnknownAncestor;
    // Must stay below the update of parent_td: a stored header skips its checks, but its place in
    // the running total still counts for the headers after it.
    if (Known(chain, header)) return {};
    bool post_merge = false;
    if (config.TerminalTotalDifficulty) {
      if (!parent_td) return ErrUnknownAncestor;
      post_merge = config.IsPostMerge(*parent_td);
    }
    return VerifyHeaderWithParent(chain, header, *parent, post_merge, false, seals[i]);
  };
  // The worker thread calls the closure, which holds this engine and chain by pointer and
  // reference, so both must outlive the returned handle.
  return StartHeaderVerification(n, std::move(check));
}

// Expects parent to be the header that ParentHash names; the callers match the hash, and it is not
// compared again here. The first rule broken decides the error. With uncle set, the clock test is
// skipped and the flag is passed on to the fork hash check.
support::Error Ethash::VerifyHeaderWithParent(const ChainReader& chain, const types::Header& header,
                                              const types::Header& parent, bool post_merge, bool uncle,
                                              bool seal) const {
  if (header.Extra.size() > MaximumExtraDataSize) {
    return support::Errorf("extra-data too long: %d > %d", header.Extra.size(), MaximumExtraDataSize);
  }
  // Past the merge the chain's consensus decided the block, time included.
  if (!uncle && !post_merge && header.Time > Now()) return ErrFutureBlock;
  // Equal times fail too: a header must be strictly later than its parent.
  if (header.Time <= parent.Time) return ErrZeroBlockTime;

  const params::ChainConfig& config = chain.Config();
  if (post_merge) {
    // EIP-3675: the proof-of-work fields are constants and there are no
    // uncles; the beacon chain's randomness takes the mix digest's place.
    if (header.Difficulty.Sign() != 0) return support::Errorf("invalid difficulty: have %v, want 0", header.Difficulty);
    if (header.Nonce != types::BlockNonce()) {
      return support::Errorf("invalid nonce: have %d, want 0", header.Nonce.Uint64());
    }
    if (header.UncleHash != types::EmptyUncleHash) {
      return support::Errorf("invalid uncle hash: have %x, want %x", header.UncleHash, types::EmptyUncleHash);
    }
  } else {
    // The namespace is needed, since the plain name would find the member function of the same
    // name, which takes a ChainReader.
    const BigInt expected = ethash::CalcDifficulty(config, header.Time, parent);
    if (expected != header.Difficulty) {
      return support::Errorf("invalid difficulty: have %v, want %v", header.Difficulty, expected);
    }
  }
  if (header.GasLimit > MaxGasLimit()) {
    return support::Errorf("invalid gasLimit: have %v, max %v", header.GasLimit, MaxGasLimit());
  }
  if (header.GasUsed > header.GasLimit) {
    return support::Errorf("invalid gasUsed: have %v, gasLimit %v", header.GasUsed, header.GasLimit);
  }
  const BigInt parent_limit = core::types::ParentGasLimit(config, parent);
  // The limit may move either way by less than parent_limit / GasLimitBoundDivisor. With a divisor
  // of 1024 and a parent limit of 1,024,000 the bound is 1000: a change of 999 passes and one of
  // 1000 fails.
  const BigInt diff = (header.GasLimit - parent_limit).Abs();
  const BigInt limit = parent_limit.Quo(BigInt(params::GasLimitBoundDivisor));
  if (diff >= limit || header.GasLimit < BigInt(params::MinGasLimit)) {
    return support::Errorf("invalid gas limit: have %v, want %v += %v", header.GasLimit, parent_limit, limit);
  }
  // Needed because batch parents after the first, and uncle parents, are found by hash alone,
  // which says nothing about the number.
  if (header.Number - parent.Number != BigInt(1)) return ErrInvalidNumber;
  if (support::Error err = VerifyForkFields(config, header, parent)) return err;
  // The remaining checks, seal, DAO extra data and fork hashes, are applied only to proof-of-work
  // headers.
  if (post_merge) return {};
  if (seal) {
    if (support::Error err = VerifySeal(chain, header)) return err;
  }
  if (support::Error err = misc::VerifyDAOHeaderExtraData(config, header.Number, header.Extra)) return err;
  return misc::VerifyForkHashes(config, header.Number, header.Hash(), uncle);
}

// Each optional field must be present exactly when its fork is active; a field that comes too
// early is as much an error as a missing one. Only the configuration and the two headers are used,
// so no chain access is needed.
support::Error VerifyForkFields(const params::ChainConfig& config, const types::Header& header,
                                const types::Header& parent) {
  const params::Rules rules = core::types::HeaderRules(config, header);
  if (rules.IsLondon()) {
    // EIP-1559: the base fee follows from the parent's.
    if (!header.BaseFee) return support::Error::New("header is missing baseFee");
    const BigInt want = core::types::NextBaseFee(config, parent);
    if (*header.BaseFee != want)
      return support::Errorf("invalid baseFee: have %v, want %v, parentBaseFee %v, parentGasUsed %v", *header.BaseFee,
                             want, core::types::HeaderBaseFee(parent), parent.GasUsed);
  } else if (header.BaseFee) {
    return support::Errorf("invalid baseFee before fork: have %v, expected 'nil'", *header.BaseFee);
  }
  // EIP-4895: the withdrawals root; its value is checked against the body.
  if (rules.IsShanghai() != header.WithdrawalsHash.has_value()) {
    // The two sides differ here, so an active Shanghai means the hash is absent, and the other arm
    // can dereference it.
    return rules.IsShanghai()
               ? support::Error::New("header is missing withdrawalsHash")
               : support::Errorf("invalid withdrawalsHash: have %x, expected nil", *header.WithdrawalsHash);
  }
  if (rules.IsCancun()) {
    // EIPs 4844 and 4788: the blob gas fields, and the parent beacon block
    // root (the block's system call stores it).
    if (support::Error err = misc::VerifyEIP4844Header(parent.ExcessBlobGas, parent.BlobGasUsed, header.ExcessBlobGas,
                                                       header.BlobGasUsed)) {
      return err;
    }
    if (!header.ParentBeaconRoot) return support::Error::New("header is missing beaconRoot");
  } else {
    if (header.ExcessBlobGas) {
      return support::Errorf("invalid excessBlobGas: have %d, expected nil", *header.ExcessBlobGas);
    }
    if (header.BlobGasUsed) return support::Errorf("invalid blobGasUsed: have %d, expected nil", *header.BlobGasUsed);
    if (header.ParentBeaconRoot) {
      return support::Errorf("invalid parentBeaconRoot: have %x, expected nil", *header.ParentBeaconRoot);
    }
  }
  // EIP-7685: the requests hash; its value is checked against the requests.
  if (rules.IsPrague() != header.RequestsHash.has_value()) {
    return rules.IsPrague() ? support::Error::New("header is missing requestsHash")
                            : support::Errorf("invalid requestsHash: have %x, expected nil", *header.RequestsHash);
  }
  return {};
}

// The cheap refusals come first, and a block without uncles passes before any ancestor is read.
// Past the merge only a non-empty list is refused here; the header check covers the uncle hash.
support::Error Ethash::VerifyUncles(const ChainReader& chain, const types::Block& block) const {
  if (block.Uncles().size() > MaxUncles) return ErrTooManyUncles;
  if (block.Uncles().empty()) return {};
  if (core::types::IsPostMerge(chain.Config(), block.header())) return ErrUnclesAfterMerge;

  // The block's recent ancestors and every uncle they already included.
  std::unordered_set<common::Hash> uncles;
  std::unordered_map<common::Hash, types::Header> ancestors;
  common::Hash parent = block.ParentHash();
  uint64_t number = block.NumberU64();
  // Walks back from the parent: block 100 reads 99, then 98, and so on, while block 2 reads 1 and
  // 0 and ends. A missing ancestor only shortens the walk, and uncles whose parent was not reached
  // then fail as dangling.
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
    // One insert both tests and records, so it catches an uncle listed twice in this block as well
    // as one that a recent ancestor already included.
    if (!uncles.insert(hash).second) return ErrDuplicateUncle;
    if (ancestors.contains(hash)) return ErrUncleIsAncestor;
    const auto uncle_parent = ancestors.find(uncle.ParentHash);
    // The uncle's parent must be a collected ancestor, but not the block's own parent, whose other
    // children are siblings of the block. For block 100, an uncle numbered 99 with parent 98
    // qualifies.
    if (uncle_parent == ancestors.end() || uncle.ParentHash == block.ParentHash()) return ErrDanglingUncle;
    // post_merge can be false because blocks past the merge were refused above.
    if (support::Error err = VerifyHeaderWithParent(chain, uncle, uncle_parent->second, false, true, true)) return err;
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
  // EIP-3675: past the merge a block earns its producer only the fees.
  if (core::types::IsPostMerge(config, header)) return;
  // The newest fork is tested first, since the earlier ones remain active after it.
  const BigInt& block_reward = config.IsConstantinople(header.Number) ? ConstantinopleBlockReward()
                               : config.IsByzantium(header.Number)    ? ByzantiumBlockReward()
                                                                      : FrontierBlockReward();
  BigInt reward = block_reward;
  for (const types::Header& uncle : uncles) {
    // An uncle earns (8 − depth) / 8 of the block reward. With uncle 99 in block 100 and a reward
    // of 2 ether, the factor is 99 + 8 − 100 = 7, which gives 1.75 ether, and the block's producer
    // gains 1/32, or 0.0625 ether. The factor is positive only for uncles fewer than 8 blocks
    // below the header, so the uncles must have been verified before.
    const BigInt r = (uncle.Number + BigInt(8) - header.Number) * block_reward;
    state.AddBalance(uncle.Coinbase, r.Quo(BigInt(8)));
    reward += block_reward.Quo(BigInt(32));
  }
  state.AddBalance(header.Coinbase, reward);
}

// Amounts are in gwei and balances in wei. The product is formed in BigInt because it can exceed
// 64 bits: 32,000,000,000 gwei become 32 × 10^18 wei, more than 2^64.
void ApplyWithdrawals(state::StateDB& state, const types::Withdrawals& withdrawals) {
  static const BigInt gwei(1'000'000'000);
  for (const types::Withdrawal& w : withdrawals) state.AddBalance(w.Address, BigInt::FromUint64(w.Amount) * gwei);
}

types::BlockPtr Ethash::Finalize(const ChainReader& chain, types::Header& header, state::StateDB& state,
                                 const types::Transactions& txs, const std::vector<types::Header>& uncles,
                                 const types::Receipts& receipts,
                                 const std::optional<types::Withdrawals>& withdrawals) const {
  AccumulateRewards(chain.Config(), state, header, uncles);
  if (withdrawals) ApplyWithdrawals(state, *withdrawals);
  // Must follow both credits, or the root would leave them out, and must precede NewBlock, which
  // is given the header with its root set.
  header.Root = state.IntermediateRoot(chain.Config().IsEIP158(header.Number));
  return types::NewBlock(header, txs, uncles, receipts, withdrawals);
}

}  // namespace tarncore::consensus::ethash
