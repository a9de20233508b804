// The chain's consensus engine. Until the merge it is proof of work in its
// fake mode: every seal is accepted, every other header rule applies (extra
// data, timestamps, difficulty, gas limit and gas used, numbering, the DAO
// and EIP150 fork checks), uncles are checked against the block's ancestry,
// and Finalize pays the block and uncle rewards. A block whose parent's
// total difficulty reached the terminal one is past the merge (EIP-3675):
// difficulty 0, nonce 0, no uncles, no reward, the rest of the rules as
// before. Each rule set's header fields are checked from its fork on, and
// Finalize credits the withdrawals of a Shanghai block (EIP-4895).
#pragma once

#include <memory>

#include "tarncore/consensus/consensus.h"

namespace tarncore::consensus::ethash {

inline constexpr support::ErrorDef ErrTooManyUncles{"too many uncles"};
inline constexpr support::ErrorDef ErrDuplicateUncle{"duplicate uncle"};
inline constexpr support::ErrorDef ErrUncleIsAncestor{"uncle is ancestor"};
inline constexpr support::ErrorDef ErrDanglingUncle{"uncle's parent is not ancestor"};
inline constexpr support::ErrorDef ErrZeroBlockTime{"timestamp equals parent's"};
inline constexpr support::ErrorDef ErrUnclesAfterMerge{"uncles not allowed after the merge"};

// Most bytes a header's extra data may hold.
inline constexpr size_t MaximumExtraDataSize = 32;
// Most uncles a block may include.
inline constexpr size_t MaxUncles = 2;
// How many generations back an uncle's parent may be.
inline constexpr uint64_t UncleGenerations = 7;

// The reward of a block's miner in wei: 5 ether, 3 from Byzantium on, 2
// from Constantinople on.
const support::BigInt& FrontierBlockReward();
const support::BigInt& ByzantiumBlockReward();
const support::BigInt& ConstantinopleBlockReward();

class Ethash final : public Engine {
 public:
  // The engine whose seal check accepts every header. Stateless; safe for
  // use from several threads.
  static std::unique_ptr<Ethash> NewFaker();

  common::Address Author(const types::Header& header) const override { return header.Coinbase; }
  support::Error VerifyHeader(const ChainReader& chain, const types::Header& header, bool seal) const override;
  std::unique_ptr<HeaderVerification> VerifyHeaders(const ChainReader& chain, std::vector<types::Header> headers,
                                                    std::vector<bool> seals) const override;
  support::Error VerifyUncles(const ChainReader& chain, const types::Block& block) const override;
  support::Error VerifySeal(const ChainReader& chain, const types::Header& header) const override;
  support::BigInt CalcDifficulty(const ChainReader& chain, const support::BigInt& time,
                                 const types::Header& parent) const override;
  types::BlockPtr Finalize(const ChainReader& chain, types::Header& header, state::StateDB& state,
                           const types::Transactions& txs, const std::vector<types::Header>& uncles,
                           const types::Receipts& receipts,
                           const std::optional<types::Withdrawals>& withdrawals) const override;

 private:
  Ethash() = default;
  // Whether a child of parent is past the merge; none when the parent's
  // total difficulty is not known.
  static std::optional<bool> PastTheMerge(const ChainReader& chain, const types::Header& parent);
  // The rules of one header given its parent; uncle relaxes the future-time
  // and fork-hash checks.
  support::Error VerifyHeaderWithParent(const ChainReader& chain, const types::Header& header,
                                        const types::Header& parent, bool post_merge, bool uncle, bool seal) const;
};

// The fields each rule set adds to the header, present exactly from its fork
// on (under the header's rules) and following from the parent where they
// must: the base fee (London), the withdrawals root (Shanghai), the blob gas
// fields and the parent beacon block root (Cancun), the requests hash
// (Prague).
support::Error VerifyForkFields(const params::ChainConfig& config, const types::Header& header,
                                const types::Header& parent);

// Credits the block reward (plus 1/32 of it per uncle) to the coinbase and
// (uncle number + 8 − block number) / 8 of it to each uncle's coinbase.
// The reward is the one of the rule set at the header's number; past the
// merge there is none.
void AccumulateRewards(const params::ChainConfig& config, state::StateDB& state, const types::Header& header,
                       const std::vector<types::Header>& uncles);

// Credits each withdrawal's amount (gwei) to its address (EIP-4895); this
// cannot fail and costs no gas. An amount of 0 touches the account.
void ApplyWithdrawals(state::StateDB& state, const types::Withdrawals& withdrawals);

}  // namespace tarncore::consensus::ethash
