// RLP encoding and decoding of a block's worth of legacy transactions
// (1,000 of them, each with 68 bytes of call data, signed values of full
// width), reported as bytes of encoding per second.

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/rlp/rlp.h"

namespace {

namespace rlp = tarncore::rlp;
using support::BigInt;

// A transaction that the codec reads and writes through RlpFields. The order of the calls there is
// the order of the encoded list, so moving one changes the encoding.
struct LegacyTx {
  uint64_t nonce = 0;
  BigInt price;
  uint64_t gas = 0;
  std::optional<tarncore::common::Address> to;
  BigInt value;
  std::vector<uint8_t> data;
  BigInt v, r, s;

  static constexpr std::string_view kTypeName = "types.txdata";
  // Self is deduced as const or not, so one field list can serve both encoding and decoding.
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("AccountNonce", self.nonce);
    f("Price", self.price);
    f("GasLimit", self.gas);
    // An empty recipient is how a legacy transaction creates a contract; kNil goes with the one
    // optional field.
    f("Recipient", self.to, rlp::kNil);
    f("Amount", self.value);
    f("Payload", self.data);
    f("V", self.v);
    f("R", self.r);
    f("S", self.s);
  }
  friend bool operator==(const LegacyTx&, const LegacyTx&) = default;
};

// The values depend only on the index, so both benchmarks work on the same block.
std::vector<LegacyTx> Block() {
  std::vector<LegacyTx> txs(1000);
  for (size_t i = 0; i < txs.size(); ++i) {
    LegacyTx& tx = txs[i];
    tx.nonce = i;
    tx.price = BigInt(20'000'000'000);
    tx.gas = 90000;
    tx.to = tarncore::common::HexToAddress("0x3535353535353535353535353535353535353535");
    // Multiplied as BigInt because the product passes the int64 range from i = 9, where it is
    // 10^19.
    tx.value = BigInt(1'000'000'000'000'000'000) * BigInt(static_cast<int64_t>(i + 1));
    tx.data.assign(68, static_cast<uint8_t>(i));
    tx.v = BigInt(27 + static_cast<int64_t>(i % 2));
    // The high bit set in r and s makes each take all 32 bytes. They are not real signatures,
    // which the codec does not need.
    tx.r = BigInt(1).Lsh(255) + BigInt(static_cast<int64_t>(i));
    tx.s = BigInt(1).Lsh(254) + BigInt(static_cast<int64_t>(i) * 7);
  }
  return txs;
}

void BM_EncodeTransactions(benchmark::State& state) {
  const auto txs = Block();
  rlp::Bytes buf;
  for (auto _ : state) {
    // Emptied on each pass, so its size after the loop is that of one encoding, as the byte count
    // below assumes.
    buf.clear();
    if (auto err = rlp::Encode(buf, txs)) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
  state.counters["bytes"] = static_cast<double>(buf.size());
}

void BM_DecodeTransactions(benchmark::State& state) {
  const auto txs = Block();
  const rlp::Bytes enc = *rlp::EncodeToBytes(txs);
  std::vector<LegacyTx> out;
  for (auto _ : state) {
    if (auto err = rlp::DecodeBytes(enc, out)) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Compares the last decoding with the source outside the timed loop, so the check costs nothing
  // in the result.
  if (out != txs) state.SkipWithError("decoded transactions differ");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
}

BENCHMARK(BM_EncodeTransactions);
BENCHMARK(BM_DecodeTransactions);

}  // namespace

BENCHMARK_MAIN();
