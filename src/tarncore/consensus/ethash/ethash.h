// The proof-of-work consensus engine in its fake mode: every seal is
// accepted, every other header rule applies (extra data, timestamps,
// difficulty, gas limit and gas used, numbering, the DAO and EIP150 fork
// checks), uncles are checked against the block's ancestry, and Finalize pays
// the block and uncle rewards.
#pragma once

#include <memory>

#include "tarncore/consensus/consensus.h"

namespace tarncore::consensus::ethash {

inline constexpr support::ErrorDef ErrTooManyUncles{"too many uncles"};
inline constexpr support::ErrorDef ErrDuplicateUncle{"duplicate uncle"};
inline constexpr support::ErrorDef ErrUncleIsAncestor{"uncle is ancestor"};
inline constexpr support::ErrorDef ErrDanglingUncle{"uncle's parent is not ancestor"};
inline constexpr support::ErrorDef ErrZeroBlockTime{"timestamp equals parent's"};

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
                           const types::Receipts& receipts) const override;

 private:
  Ethash() = default;
  // The rules of one header given its parent; uncle relaxes the future-time
  // and fork-hash checks.
  support::Error VerifyHeaderWithParent(const ChainReader& chain, const types::Header& header,
                                        const types::Header& parent, bool uncle, bool seal) const;
};

// Credits the block reward (plus 1/32 of it per uncle) to the coinbase and
// (uncle number + 8 − block number) / 8 of it to each uncle's coinbase.
// The reward is the one of the rule set at the header's number.
void AccumulateRewards(const params::ChainConfig& config, state::StateDB& state, const types::Header& header,
                       const std::vector<types::Header>& uncles);

}  // namespace tarncore::consensus::ethash
