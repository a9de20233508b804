// Header: the block header, RLP-encoded as the list of its 15 fields, to
// which each later rule set appends its own from its first block on: the
// base fee (London, EIP-1559), the withdrawals root (Shanghai, EIP-4895),
// the blob gas used, the excess blob gas and the parent beacon block root
// (Cancun, EIPs 4844 and 4788) and the requests hash (Prague, EIP-7685). A
// header of an older rule set encodes and hashes exactly as it always did.
// Its Keccak-256 is the block hash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/rlp/codec.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

// The 8-byte proof-of-work nonce.
class BlockNonce : public common::detail::FixedBytes<8, BlockNonce> {
 public:
  using FixedBytes::FixedBytes;
  static constexpr std::string_view kTypeName = "types.BlockNonce";
  // The bytes read big-endian.
  uint64_t Uint64() const;
  // "0x" and 16 hex digits.
  std::string MarshalText() const;
  // Exactly 8 bytes of hex; on error the nonce is unchanged.
  support::Error UnmarshalText(std::string_view text);
  friend bool operator==(const BlockNonce&, const BlockNonce&) = default;
};

BlockNonce EncodeNonce(uint64_t n);

// The text form as a JSON string; anything but a string is a type error.
void ToJson(support::JsonWriter& w, const BlockNonce& n);
support::Error FromJson(const support::JsonValue& v, BlockNonce& out);

struct Header {
  common::Hash ParentHash;
  common::Hash UncleHash;
  common::Address Coinbase;
  common::Hash Root;
  common::Hash TxHash;
  common::Hash ReceiptHash;
  types::Bloom Bloom;
  support::BigInt Difficulty;
  support::BigInt Number;
  support::BigInt GasLimit;
  support::BigInt GasUsed;
  support::BigInt Time;
  std::vector<uint8_t> Extra;
  common::Hash MixDigest;
  BlockNonce Nonce;
  // The later rule sets' fields, each set from its fork on and absent
  // before, in the order they are encoded.
  std::optional<support::BigInt> BaseFee;        // London
  std::optional<common::Hash> WithdrawalsHash;   // Shanghai
  std::optional<uint64_t> BlobGasUsed;           // Cancun
  std::optional<uint64_t> ExcessBlobGas;         // Cancun
  std::optional<common::Hash> ParentBeaconRoot;  // Cancun
  std::optional<common::Hash> RequestsHash;      // Prague

  // Keccak-256 of the RLP of all the fields.
  common::Hash Hash() const;
  // Keccak-256 of the RLP of the first 13 (without MixDigest and Nonce).
  common::Hash HashNoNonce() const;
  std::string String() const;

  // JSON: the 15 fields under "parentHash", "sha3Uncles", "miner",
  // "stateRoot", "transactionsRoot", "receiptsRoot", "logsBloom",
  // "difficulty", "number", "gasLimit", "gasUsed", "timestamp", "extraData",
  // "mixHash" and "nonce", those of "baseFeePerGas", "withdrawalsRoot",
  // "blobGasUsed", "excessBlobGas", "parentBeaconBlockRoot" and
  // "requestsHash" that are set, then "hash" (this header's Hash).
  std::string MarshalJSON() const;
  // Reads the same form. "hash" is ignored; every other field is required
  // ("missing required field 'parentHash' for Header", ...), the later
  // fields are read when present. The header is replaced only on success.
  support::Error UnmarshalJSON(std::string_view json);

  static constexpr std::string_view kTypeName = "types.Header";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("ParentHash", self.ParentHash);
    f("UncleHash", self.UncleHash);
    f("Coinbase", self.Coinbase);
    f("Root", self.Root);
    f("TxHash", self.TxHash);
    f("ReceiptHash", self.ReceiptHash);
    f("Bloom", self.Bloom);
    f("Difficulty", self.Difficulty);
    f("Number", self.Number);
    f("GasLimit", self.GasLimit);
    f("GasUsed", self.GasUsed);
    f("Time", self.Time);
    f("Extra", self.Extra);
    f("MixDigest", self.MixDigest);
    f("Nonce", self.Nonce);
    f("BaseFee", self.BaseFee, rlp::kOptional);
    f("WithdrawalsHash", self.WithdrawalsHash, rlp::kOptional);
    f("BlobGasUsed", self.BlobGasUsed, rlp::kOptional);
    f("ExcessBlobGas", self.ExcessBlobGas, rlp::kOptional);
    f("ParentBeaconRoot", self.ParentBeaconRoot, rlp::kOptional);
    f("RequestsHash", self.RequestsHash, rlp::kOptional);
  }
};

void ToJson(support::JsonWriter& w, const Header& h);
// Header::UnmarshalJSON of a parsed value; out is unchanged on error.
support::Error FromJson(const support::JsonValue& v, Header& out);

// The requests hash of a block without requests (EIP-7685): SHA-256 of no
// input. This chain takes no deposits, withdrawals or consolidations from a
// beacon chain, so every block from Prague on commits to this value.
inline const common::Hash EmptyRequestsHash =
    common::HexToHash("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Headers are values: a copy is a deep copy.
inline Header CopyHeader(const Header& h) { return h; }

// Keccak-256 of the RLP list of the headers.
common::Hash CalcUncleHash(const std::vector<Header>& uncles);

}  // namespace tarncore::core::types
