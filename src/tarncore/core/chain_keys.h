// The key schema of the chain database.
//
// Every record of the node lives in one key-value store. Block data is keyed
// by number before hash so that a block's records sit next to each other:
//
//   "h" num hash        header RLP
//   "h" num hash "t"    total difficulty, RLP of a big integer
//   "h" num "n"         canonical block hash at num
//   "H" hash            block number, 8 bytes big-endian
//   "b" num hash        body RLP [transactions, uncles]
//   "r" num hash        RLP list of the block's receipts in storage form
//   txhash              transaction RLP
//   txhash 0x01         RLP [block hash, block number, index in block]
//   "receipts-" txhash  receipt in storage form
//   "mipmap-log-bloom-" level(8) minimal-bytes(num - num % level)
//                       256-byte bloom of the log addresses of the range
//   "secure-key-" hash  preimage of a Keccak-256 hash
//   "ethereum-config-" genesis hash    chain configuration JSON
//   "LastHeader", "LastBlock", "LastFast"    head hashes
//   "BlockchainVersion" RLP of the schema version
//
// num is 8 bytes big-endian. Trie nodes and contract code are stored under
// their bare 32-byte hashes by the trie and the state database.
//
// Keys of an older layout are still read as a fallback:
//   "block-num-" minimal-bytes(num)   canonical hash
//   "block-" hash "-header" / "-body" / "-td"
//   "receipts-block-" hash            receipts RLP
//
// These bytes are a storage format: do not change them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarncore/common/types.h"

namespace tarncore::core {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view headHeaderKey = "LastHeader";
inline constexpr std::string_view headBlockKey = "LastBlock";
inline constexpr std::string_view headFastKey = "LastFast";
inline constexpr std::string_view blockChainVersionKey = "BlockchainVersion";

inline constexpr std::string_view headerPrefix = "h";
inline constexpr std::string_view tdSuffix = "t";
inline constexpr std::string_view numSuffix = "n";
inline constexpr std::string_view blockHashPrefix = "H";
inline constexpr std::string_view bodyPrefix = "b";
inline constexpr std::string_view blockReceiptsPrefix = "r";
inline constexpr uint8_t txMetaSuffix = 0x01;
inline constexpr std::string_view receiptsPrefix = "receipts-";
inline constexpr std::string_view mipmapPre = "mipmap-log-bloom-";
inline constexpr std::string_view preimagePrefix = "secure-key-";
inline constexpr std::string_view configPrefix = "ethereum-config-";

inline constexpr std::string_view oldBlockNumPrefix = "block-num-";
inline constexpr std::string_view oldBlockPrefix = "block-";
inline constexpr std::string_view oldHeaderSuffix = "-header";
inline constexpr std::string_view oldBodySuffix = "-body";
inline constexpr std::string_view oldTdSuffix = "-td";
inline constexpr std::string_view oldBlockReceiptsPrefix = "receipts-block-";

// The log-bloom index levels, coarsest first.
inline constexpr std::array<uint64_t, 5> MIPMapLevels = {1000000, 500000, 100000, 50000, 1000};

// 8 bytes big-endian.
std::array<uint8_t, 8> EncodeBlockNumber(uint64_t number);

Bytes HeaderKey(uint64_t number, const common::Hash& hash);
Bytes TdKey(uint64_t number, const common::Hash& hash);
Bytes CanonicalHashKey(uint64_t number);
Bytes BlockHashKey(const common::Hash& hash);
Bytes BodyKey(uint64_t number, const common::Hash& hash);
Bytes BlockReceiptsKey(uint64_t number, const common::Hash& hash);
Bytes TxMetaKey(const common::Hash& tx_hash);
Bytes ReceiptKey(const common::Hash& tx_hash);
// The bloom of the level-sized range holding block number.
Bytes MipmapKey(uint64_t number, uint64_t level);
Bytes ConfigKey(const common::Hash& genesis_hash);

Bytes OldCanonicalHashKey(uint64_t number);
Bytes OldHeaderKey(const common::Hash& hash);
Bytes OldBodyKey(const common::Hash& hash);
Bytes OldTdKey(const common::Hash& hash);
Bytes OldBlockReceiptsKey(const common::Hash& hash);

}  // namespace tarncore::core
