/*
 * Renders transactions, blocks, uncles and receipts as JSON straight into a JsonWriter. Small
 * stack-buffer writers format quantities and byte strings, and a block passes through the header
 * fields, the total difficulty, the tail and then its transactions. A transaction takes one of two
 * routes: a cursor filling room reserved in the output string, or the member-by-member writer when
 * a value does not fit or the type is set-code. Both routes must give the same members in the same
 * order. SenderSigners is the state shared between the transactions of one block, so that
 * recovering "from" need not build a signer each time.
 */
#include "tarncore/internal/ethapi/rpc_objects.h"

#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "support/hex.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;
using support::JsonWriter;

namespace {

// The hex forms are formatted on the stack, quotes included, and written as
// they are (hex digits need no escaping), so a block of hundreds of
// transactions costs no allocation and no escaping scan per field.

// "0x" and the digits of v without leading zeros ("0x0" for 0).
void WriteQuantity(JsonWriter& w, uint64_t v) {
  // Two quotes, "0x" and at most 16 digits. The text is built from the back, since the low digit
  // comes out first and the length is not known until the value runs out.
  char buf[2 + 2 + 16];
  char* end = buf + sizeof buf;
  char* p = end;
  *--p = '"';
  // Runs at least once, which gives 0 its single digit. For 0x1a0 it stores 0, a and 1 from right
  // to left, and the prefix then lands directly in front.
  do {
    *--p = support::kLowerHexDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  *--p = 'x';
  *--p = '0';
  *--p = '"';
  w.Raw(std::string_view(p, static_cast<size_t>(end - p)));
}

// Same text for big integers: the 64-bit form where it suffices, a 32-byte buffer up to 256 bits,
// and EncodeBig for negative or longer values.
void WriteQuantity(JsonWriter& w, const support::BigInt& v) {
  if (v.IsUint64()) return WriteQuantity(w, v.Uint64());
  uint8_t be[32];
  if (v.Sign() < 0 || !v.FillBytes(be)) {
    w.String(hexutil::EncodeBig(v));
    return;
  }
  // Above 2^64, so the 64 digits hold a non-zero one to start from.
  char buf[2 + 2 + 64];
  // The digits fill positions 3 to 66, leaving three places in front for the quote and "0x" and
  // the last one for the closing quote.
  support::HexEncodeTo(be, buf + 3);
  size_t first = 3;
  while (buf[first] == '0') ++first;
  // The opening is written over the three characters before the first non-zero digit. For 2^64,
  // which has 17 digits, first is 50 and begin 47, so 21 characters go out: 17 digits, "0x" and
  // two quotes.
  const size_t begin = first - 3, end = sizeof buf;
  buf[begin] = '"';
  buf[begin + 1] = '0';
  buf[begin + 2] = 'x';
  buf[end - 1] = '"';
  w.Raw(std::string_view(buf + begin, end - begin));
}

// "0x" and two digits per byte.
void WriteData(JsonWriter& w, std::span<const uint8_t> v) {
  // The stack buffer is sized for a hash, so addresses and hashes stay in it while longer data,
  // such as contract input, takes the allocating encoder.
  if (v.size() > common::HashLength) {
    w.String(hexutil::Encode(v));
    return;
  }
  // A 32-byte value fills this exactly: 3 + 64 + 1 = 68. Empty data gives "0x" in quotes.
  char buf[2 + 2 + 2 * common::HashLength] = {'"', '0', 'x'};
  size_t n = 3;
  support::HexEncodeTo(v, buf + n);
  n += 2 * v.size();
  buf[n++] = '"';
  w.Raw(std::string_view(buf, n));
}

void Quantity(JsonWriter& w, std::string_view key, const support::BigInt& v) { WriteQuantity(w.Key(key), v); }
void Quantity(JsonWriter& w, std::string_view key, uint64_t v) { WriteQuantity(w.Key(key), v); }
void Data(JsonWriter& w, std::string_view key, std::span<const uint8_t> v) { WriteData(w.Key(key), v); }

}  // namespace

// Finds or builds the signer for tx, then recovers the address. A signature that cannot be
// recovered yields the zero address instead of an error, so one such transaction does not stop a
// whole block from being written.
common::Address SenderSigners::Sender(const core::types::Transaction& tx) {
  // A legacy transaction's signer follows from its V, a typed one's from
  // its chain id.
  const bool typed = tx.Type() != core::types::LegacyTxType;
  const support::BigInt& key = typed ? tx.data().ChainID : tx.data().V;
  core::types::SignerPtr signer;
  // The typed flag is part of the key because the two kinds of number overlap: chain id 27 on a
  // typed transaction must not pick up the signer cached for a legacy V of 27.
  for (const auto& [known_typed, known, s] : by_key_) {
    if (known_typed == typed && known == key) {
      signer = s;
      break;
    }
  }
  if (!signer) {
    signer = core::types::TxSigner(tx);
    // Once eight signers are held, further ones are built for their own call and dropped, which
    // keeps the linear search short. Under EIP-155 a chain with id 1 uses V 37 and 38, so with the
    // unprotected 27 and 28 its legacy transactions take four entries and its typed ones a fifth.
    if (by_key_.size() < kMaxSigners) by_key_.emplace_back(typed, key, signer);
  }
  auto from = core::types::Sender(signer, tx);
  return from ? *from : common::Address();
}

// The signer cache lives for this one call; code that handles many transactions should hold a
// SenderSigners of its own.
common::Address RPCSender(const core::types::Transaction& tx) { return SenderSigners().Sender(tx); }

void ToJson(JsonWriter& w, const RPCTransaction& t) {
  SenderSigners signers;
  WriteTransaction(w, t, signers);
}

namespace {

// Writes a transaction object through a cursor into room reserved for its
// longest form: one capacity check per transaction instead of one per
// piece, which is what a block of hundreds of full transactions costs.
class TxCursor {
 public:
  // p must point at room for everything that will be written: no method here checks the remaining
  // space, and none adds a terminator.
  explicit TxCursor(char* p) : p_(p) {}
  char* end() const { return p_; }

  // Text written as it stands (member names, quotes, separators).
  void Lit(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void Data(std::span<const uint8_t> v) {
    Lit("\"0x");
    support::HexEncodeTo(v, p_);
    p_ += 2 * v.size();
    *p_++ = '"';
  }
  // The digit count comes first so the digits can be placed directly: 0x1a0 has a bit width of 9,
  // and (9 + 3) / 4 gives 3. Zero has width 0 and is set to one digit by hand.
  void Quantity(uint64_t v) {
    Lit("\"0x");
    // The digits without leading zeros ("0" for 0), written last first.
    const int n = v == 0 ? 1 : (std::bit_width(v) + 3) / 4;
    for (int i = n - 1; i >= 0; --i) {
      p_[i] = support::kLowerHexDigits[v & 15];
      v >>= 4;
    }
    p_ += n;
    *p_++ = '"';
  }
  // REQUIRES: Fits(v).
  void Quantity(const support::BigInt& v) {
    if (v.IsUint64()) return Quantity(v.Uint64());
    // Fits guarantees at most 32 bytes, so the result of FillBytes needs no check here.
    uint8_t be[32];
    v.FillBytes(be);
    size_t first = 0;
    while (be[first] == 0) ++first;  // above 2^64: a non-zero byte follows
    Lit("\"0x");
    // Hex encoding works on whole bytes, so a top byte below 16 would show a leading zero. For
    // 2^64 the top byte is 1: it goes out as one digit, and the eight zero bytes after it as 16
    // more.
    if (be[first] < 16) {  // no leading zero digit
      *p_++ = support::kLowerHexDigits[be[first]];
      ++first;
    }
    const std::span<const uint8_t> rest(be + first, sizeof be - first);
    support::HexEncodeTo(rest, p_);
    p_ += 2 * rest.size();
    *p_++ = '"';
  }
  // The precondition of the BigInt Quantity: its buffer has no place for a sign or for more than
  // 32 bytes. WriteTransaction tests the fields with it before choosing the cursor.
  static bool Fits(const support::BigInt& v) { return v.Sign() >= 0 && v.BitLen() <= 256; }

 private:
  char* p_;
};

// The longest object TxCursor writes besides the input's digits and the
// access list: twenty member names with their separators (246 bytes), three
// hashes and two addresses (224), ten 256-bit quantities (680) and four
// 64-bit ones (80), with their quotes.
constexpr size_t kTxObjectRoom = 1536;

// The room of an access list's members: per entry 74 bytes (',{"address":',
// a quoted address, ',"storageKeys":[', ']}'), per key 69 (a quoted hash and
// a comma).
size_t AccessListRoom(const core::types::AccessList& list) {
  // Both factors are rounded up from the exact sizes: an entry with two keys needs at most 74 +
  // 138 = 212 bytes and is given 80 + 140 = 220.
  return list.size() * 80 + core::types::StorageKeyCount(list) * 70;
}

}  // namespace

// A new or longer member has to be added to both branches below, and kTxObjectRoom must still
// cover it, since the cursor would otherwise run past the reserved room.
void WriteTransaction(JsonWriter& w, const RPCTransaction& t, SenderSigners& signers) {
  const auto& tx = *t.tx;
  const auto& d = tx.data();
  const bool typed = d.Type != core::types::LegacyTxType;
  const bool fee_market = core::types::HasFeeCaps(d.Type);
  // A set-code transaction's authorizations take the general writer.
  if (d.Type != core::types::SetCodeTxType && TxCursor::Fits(d.Price) && TxCursor::Fits(d.TipCap) && TxCursor::Fits(d.ChainID) && TxCursor::Fits(d.GasLimit) &&
      TxCursor::Fits(d.Amount) && TxCursor::Fits(d.V) && TxCursor::Fits(d.R) && TxCursor::Fits(d.S)) {
    // Settled before the string is grown: the callback of resize_and_overwrite must not throw, and
    // the signer cache may allocate.
    const common::Address from = signers.Sender(tx);
    std::string& out = w.ValueOut();
    // Kept as an offset because growing the string can move its storage. Everything before it is
    // preserved, and the cursor starts right after it.
    const size_t at = out.size();
    // The size asked for is an upper bound, with two digits per payload byte. The callback returns
    // the length really used, counted from the start of the string and so including the earlier
    // text, and the string is cut to that.
    out.resize_and_overwrite(at + kTxObjectRoom + 2 * d.Payload.size() + AccessListRoom(d.AccessList),
                             [&](char* buf, size_t) {
      TxCursor c(buf + at);
      c.Lit("{\"blockHash\":");
      c.Data(t.block_hash);
      if (t.block_number) {
        c.Lit(",\"blockNumber\":");
        c.Quantity(*t.block_number);
      } else {
        c.Lit(",\"blockNumber\":null");
      }
      c.Lit(",\"from\":");
      c.Data(from);
      c.Lit(",\"gas\":");
      c.Quantity(d.GasLimit);
      c.Lit(",\"gasPrice\":");
      // With a base fee known this is what the transaction pays: under EIP-1559 a cap of 100, a
      // tip of 2 and a base fee of 50 give 52. Without one, Price is shown as it stands, which for
      // a fee market type is the fee cap.
      if (t.base_fee) c.Quantity(core::types::EffectiveGasPrice(tx, *t.base_fee));
      else c.Quantity(d.Price);
      if (fee_market) {
        c.Lit(",\"maxFeePerGas\":");
        c.Quantity(d.Price);
        c.Lit(",\"maxPriorityFeePerGas\":");
        c.Quantity(d.TipCap);
      }
      c.Lit(",\"hash\":");
      c.Data(tx.Hash());
      c.Lit(",\"input\":");
      c.Data(d.Payload);
      c.Lit(",\"nonce\":");
      c.Quantity(d.AccountNonce);
      if (d.Recipient) {
        c.Lit(",\"to\":");
        c.Data(*d.Recipient);
      } else {
        c.Lit(",\"to\":null");
      }
      c.Lit(",\"transactionIndex\":");
      c.Quantity(t.index);
      c.Lit(",\"value\":");
      c.Quantity(d.Amount);
      c.Lit(",\"type\":");
      c.Quantity(d.Type);
      // Written for each typed transaction even when the list is empty, giving [] instead of
      // leaving the member out.
      if (typed) {
        c.Lit(",\"accessList\":[");
        for (size_t i = 0; i < d.AccessList.size(); ++i) {
          const auto& entry = d.AccessList[i];
          c.Lit(i == 0 ? "{\"address\":" : ",{\"address\":");
          c.Data(entry.Address);
          c.Lit(",\"storageKeys\":[");
          for (size_t k = 0; k < entry.StorageKeys.size(); ++k) {
            if (k != 0) c.Lit(",");
            c.Data(entry.StorageKeys[k]);
          }
          c.Lit("]}");
        }
        c.Lit("],\"chainId\":");
        c.Quantity(d.ChainID);
      }
      c.Lit(",\"v\":");
      c.Quantity(d.V);
      c.Lit(",\"r\":");
      c.Quantity(d.R);
      c.Lit(",\"s\":");
      c.Quantity(d.S);
      // A typed transaction's V is already the parity bit, so the same number serves for both
      // members.
      if (typed) {
        c.Lit(",\"yParity\":");
        c.Quantity(d.V);
      }
      c.Lit("}");
      return static_cast<size_t>(c.end() - buf);
    });
    return;
  }
  // Negative values or values past 256 bits take the general writer.
  w.BeginObject();
  Data(w, "blockHash", t.block_hash);
  w.Key("blockNumber");
  if (t.block_number) {
    WriteQuantity(w, *t.block_number);
  } else {
    w.Null();
  }
  Data(w, "from", signers.Sender(tx));
  Quantity(w, "gas", tx.Gas());
  Quantity(w, "gasPrice", t.base_fee ? core::types::EffectiveGasPrice(tx, *t.base_fee) : tx.GasPrice());
  if (fee_market) {
    Quantity(w, "maxFeePerGas", tx.GasFeeCap());
    Quantity(w, "maxPriorityFeePerGas", tx.GasTipCap());
  }
  Data(w, "hash", tx.Hash());
  Data(w, "input", tx.Data());
  Quantity(w, "nonce", tx.Nonce());
  w.Key("to");
  if (tx.To()) {
    WriteData(w, *tx.To());
  } else {
    w.Null();
  }
  Quantity(w, "transactionIndex", t.index);
  Quantity(w, "value", tx.Value());
  Quantity(w, "type", uint64_t{d.Type});
  if (typed) {
    w.Key("accessList").BeginArray();
    for (const auto& entry : d.AccessList) {
      w.BeginObject();
      Data(w, "address", entry.Address);
      w.Key("storageKeys").BeginArray();
      for (const auto& key : entry.StorageKeys) WriteData(w, key);
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    Quantity(w, "chainId", d.ChainID);
  }
  // Stands between "chainId" and "v". It is the one member the cursor branch lacks, which is why
  // set-code transactions are kept out of that branch.
  if (d.Type == core::types::SetCodeTxType) {
    w.Key("authorizationList");
    core::types::ToJson(w, d.AuthList);
  }
  Quantity(w, "v", d.V);
  Quantity(w, "r", d.R);
  Quantity(w, "s", d.S);
  if (typed) Quantity(w, "yParity", d.V);
  w.EndObject();
}

namespace {

// The hash comes from the caller, which needs it for the transactions as well. When pending is
// set, hash, nonce and miner are written as null, so the keys stay present.
void WriteHeaderFields(JsonWriter& w, const core::types::Header& h, const common::Hash& hash, bool pending) {
  Quantity(w, "number", h.Number);
  w.Key("hash");
  if (pending) w.Null(); else w.String(hash.Hex());
  w.Key("parentHash").String(h.ParentHash.Hex());
  w.Key("nonce");
  if (pending) w.Null(); else w.String(h.Nonce.MarshalText());
  w.Key("mixHash").String(h.MixDigest.Hex());
  w.Key("sha3Uncles").String(h.UncleHash.Hex());
  w.Key("logsBloom").String(h.Bloom.MarshalText());
  w.Key("stateRoot").String(h.Root.Hex());
  w.Key("miner");
  if (pending) w.Null(); else w.String(h.Coinbase.Hex());
  Quantity(w, "difficulty", h.Difficulty);
  if (auto base_fee = core::types::BlockBaseFee(h)) Quantity(w, "baseFeePerGas", *base_fee);
  // The later rule sets' fields, where the block has them.
  if (h.WithdrawalsHash) w.Key("withdrawalsRoot").String(h.WithdrawalsHash->Hex());
  if (h.BlobGasUsed) Quantity(w, "blobGasUsed", *h.BlobGasUsed);
  if (h.ExcessBlobGas) Quantity(w, "excessBlobGas", *h.ExcessBlobGas);
  if (h.ParentBeaconRoot) w.Key("parentBeaconBlockRoot").String(h.ParentBeaconRoot->Hex());
  if (h.RequestsHash) w.Key("requestsHash").String(h.RequestsHash->Hex());
}

// Split from the header fields because "totalDifficulty", which is not part of the header, is
// written between the two.
void WriteTail(JsonWriter& w, const core::types::Header& h, uint64_t size) {
  Data(w, "extraData", h.Extra);
  Quantity(w, "size", size);
  Quantity(w, "gasLimit", h.GasLimit);
  Quantity(w, "gasUsed", h.GasUsed);
  Quantity(w, "timestamp", h.Time);
  w.Key("transactionsRoot").String(h.TxHash.Hex());
  w.Key("receiptsRoot").String(h.ReceiptHash.Hex());
}

}  // namespace

void WriteBlock(JsonWriter& w, const core::types::Block& block, const BlockStyle& style) {
  const auto& h = block.header();
  const common::Hash hash = block.Hash();
  const uint64_t size = static_cast<uint64_t>(block.Size().bytes);
  w.BeginObject();
  WriteHeaderFields(w, h, hash, style.pending);
  w.Key("totalDifficulty");
  if (style.td) w.String(hexutil::EncodeBig(*style.td)); else w.Null();
  WriteTail(w, h, size);
  w.Key("transactions").BeginArray();
  const auto& txs = block.Transactions();
  // Outlives the loop so that transactions with the same V or chain id reuse one signer.
  SenderSigners signers;
  const std::optional<support::BigInt> base_fee = core::types::BlockBaseFee(h);
  for (size_t i = 0; i < txs.size(); ++i) {
    if (style.full_tx) {
      WriteTransaction(w, RPCTransaction{txs[i], hash, block.NumberU64(), i, base_fee}, signers);
    } else {
      WriteData(w, txs[i]->Hash());
    }
  }
  w.EndArray();
  w.Key("uncles").BeginArray();
  for (const auto& u : block.Uncles()) w.String(u.Hash().Hex());
  w.EndArray();
  // A block with an empty withdrawal list still gets "withdrawals":[]; the member is left out when
  // the block carries no list at all.
  if (const auto& withdrawals = block.Withdrawals()) {
    w.Key("withdrawals").BeginArray();
    for (const core::types::Withdrawal& wd : *withdrawals) core::types::ToJson(w, wd);
    w.EndArray();
  }
  w.EndObject();
}

void ToJson(JsonWriter& w, const RPCBlock& b) {
  // Room for the whole block up front: a full transaction takes about 650
  // bytes, a hash 70.
  const size_t txs = b.block->Transactions().size();
  // An estimate and not a limit, as the string still grows when inputs are long. For 200
  // transactions it reserves 141,024 bytes in full form and 15,024 as hashes.
  w.out().reserve(w.out().size() + 1024 + txs * (b.style.full_tx ? 700 : 70));
  WriteBlock(w, *b.block, b.style);
}

// The default style leaves the total difficulty unknown, so "totalDifficulty" is null, while the
// hash, nonce and miner are shown.
void WriteUncle(JsonWriter& w, const core::types::Header& header) {
  auto block = core::types::NewBlockWithHeader(header);
  WriteBlock(w, *block, BlockStyle{});
}

void WriteReceipt(JsonWriter& w, const ReceiptContext& r) {
  w.BeginObject();
  Quantity(w, "type", uint64_t{r.receipt.Type});
  // Exactly one of the two members appears: "status" when the receipt records an outcome,
  // otherwise "root" with the state root stored in its place.
  if (r.receipt.HasStatus()) w.Key("status").String(r.receipt.Succeeded() ? "0x1" : "0x0");
  else Data(w, "root", r.receipt.PostState);
  w.Key("blockHash").String(r.block_hash.Hex());
  Quantity(w, "blockNumber", r.block_number);
  w.Key("transactionHash").String(r.tx.Hash().Hex());
  Quantity(w, "transactionIndex", r.index);
  w.Key("from").String(r.from.Hex());
  w.Key("to");
  if (r.tx.To()) w.String(r.tx.To()->Hex()); else w.Null();
  Quantity(w, "gasUsed", r.receipt.GasUsed);
  Quantity(w, "effectiveGasPrice",
           r.base_fee ? core::types::EffectiveGasPrice(r.tx, *r.base_fee) : r.tx.GasPrice());
  Quantity(w, "cumulativeGasUsed", r.receipt.CumulativeGasUsed);
  w.Key("contractAddress");
  // The zero address stands for "no contract created" and is shown as null.
  if (r.receipt.ContractAddress.IsZero()) w.Null(); else w.String(r.receipt.ContractAddress.Hex());
  w.Key("logs").BeginArray();
  for (const auto& log : r.receipt.Logs) core::types::ToJson(w, log);
  w.EndArray();
  w.Key("logsBloom").String(r.receipt.Bloom.MarshalText());
  w.EndObject();
}

}  // namespace tarncore::internal::ethapi
