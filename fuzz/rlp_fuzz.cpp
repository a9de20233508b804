// Fuzzes the RLP decoder. Beyond "never crash", it checks what canonical
// decoding promises: every accepted input has exactly one encoding, so
// decoding and re-encoding gives the input back, for the shapeless Value and
// for a record of typical field types alike; and the stream-free reader
// agrees with the decoder on where the first item ends.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "tarncore/rlp/rlp.h"

namespace {

namespace rlp = tarncore::rlp;

struct Record {
  uint64_t nonce = 0;
  support::BigInt amount;
  std::vector<uint8_t> data;
  std::array<uint8_t, 20> to{};
  bool flag = false;
  std::vector<std::vector<uint8_t>> topics;
  std::vector<uint32_t> tail;

  static constexpr std::string_view kTypeName = "fuzz.record";
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("Nonce", self.nonce);
    f("Amount", self.amount);
    f("Data", self.data);
    f("To", self.to);
    f("Flag", self.flag);
    f("Topics", self.topics);
    f("Tail", self.tail, rlp::kTail);
  }
};

template <class T>
void CheckRoundTrip(std::span<const uint8_t> in) {
  T v{};
  if (rlp::DecodeBytes(in, v)) return;
  auto enc = rlp::EncodeToBytes(v);
  if (!enc || enc->size() != in.size() || !std::equal(enc->begin(), enc->end(), in.begin())) std::abort();
  if (rlp::Length(v) != in.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  CheckRoundTrip<rlp::Value>(in);
  CheckRoundTrip<Record>(in);
  CheckRoundTrip<std::vector<uint64_t>>(in);

  // Split and the stream must agree on the extent of the first item.
  auto split = rlp::Split(in);
  rlp::Stream s(in);
  auto raw = s.Raw();
  if (split && raw) {
    const size_t split_len = in.size() - split->rest.size();
    if (split_len != raw->size()) std::abort();
  }
  (void)rlp::CountValues(in);
  return 0;
}
