#include "tarncore/internal/ethapi/rpc_objects.h"

#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;
using support::JsonWriter;

namespace {

void Quantity(JsonWriter& w, std::string_view key, const support::BigInt& v) {
  w.Key(key).String(hexutil::EncodeBig(v));
}
void Quantity(JsonWriter& w, std::string_view key, uint64_t v) { w.Key(key).String(hexutil::EncodeUint64(v)); }
void Data(JsonWriter& w, std::string_view key, std::span<const uint8_t> v) { w.Key(key).String(hexutil::Encode(v)); }

}  // namespace

common::Address RPCSender(const core::types::Transaction& tx) {
  static const core::types::SignerPtr kFrontier = std::make_shared<core::types::FrontierSigner>();
  core::types::SignerPtr signer = tx.Protected() ? core::types::NewEIP155Signer(tx.ChainId()) : kFrontier;
  auto from = core::types::Sender(signer, tx);
  return from ? *from : common::Address();
}

void ToJson(JsonWriter& w, const RPCTransaction& t) {
  const auto& tx = *t.tx;
  w.BeginObject();
  w.Key("blockHash").String(t.block_hash.Hex());
  w.Key("blockNumber");
  if (t.block_number) {
    w.String(hexutil::EncodeUint64(*t.block_number));
  } else {
    w.Null();
  }
  w.Key("from").String(RPCSender(tx).Hex());
  Quantity(w, "gas", tx.Gas());
  Quantity(w, "gasPrice", tx.GasPrice());
  w.Key("hash").String(tx.Hash().Hex());
  Data(w, "input", tx.Data());
  Quantity(w, "nonce", tx.Nonce());
  w.Key("to");
  if (tx.To()) {
    w.String(tx.To()->Hex());
  } else {
    w.Null();
  }
  Quantity(w, "transactionIndex", t.index);
  Quantity(w, "value", tx.Value());
  const auto& d = tx.data();
  Quantity(w, "v", d.V);
  Quantity(w, "r", d.R);
  Quantity(w, "s", d.S);
  w.EndObject();
}

namespace {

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
}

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
  for (size_t i = 0; i < txs.size(); ++i) {
    if (style.full_tx) {
      ToJson(w, RPCTransaction{txs[i], hash, block.NumberU64(), i});
    } else {
      w.String(txs[i]->Hash().Hex());
    }
  }
  w.EndArray();
  w.Key("uncles").BeginArray();
  for (const auto& u : block.Uncles()) w.String(u.Hash().Hex());
  w.EndArray();
  w.EndObject();
}

void WriteUncle(JsonWriter& w, const core::types::Header& header) {
  auto block = core::types::NewBlockWithHeader(header);
  WriteBlock(w, *block, BlockStyle{});
}

void WriteReceipt(JsonWriter& w, const ReceiptContext& r) {
  w.BeginObject();
  Data(w, "root", r.receipt.PostState);
  w.Key("blockHash").String(r.block_hash.Hex());
  Quantity(w, "blockNumber", r.block_number);
  w.Key("transactionHash").String(r.tx.Hash().Hex());
  Quantity(w, "transactionIndex", r.index);
  w.Key("from").String(r.from.Hex());
  w.Key("to");
  if (r.tx.To()) w.String(r.tx.To()->Hex()); else w.Null();
  Quantity(w, "gasUsed", r.receipt.GasUsed);
  Quantity(w, "cumulativeGasUsed", r.receipt.CumulativeGasUsed);
  w.Key("contractAddress");
  if (r.receipt.ContractAddress.IsZero()) w.Null(); else w.String(r.receipt.ContractAddress.Hex());
  w.Key("logs").BeginArray();
  for (const auto& log : r.receipt.Logs) core::types::ToJson(w, log);
  w.EndArray();
  w.Key("logsBloom").String(r.receipt.Bloom.MarshalText());
  w.EndObject();
}

}  // namespace tarncore::internal::ethapi
