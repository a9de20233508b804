// Fuzzes the text decoders: the hex data and quantity forms, the fixed-size
// hash text, the decimal-or-hex numbers and the chain configuration JSON.
// Accepted input must re-encode to a form that decodes to the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/common/math/big.h"
#include "tarncore/common/types.h"
#include "tarncore/params/config.h"

namespace hexutil = tarncore::common::hexutil;

namespace {

bool Negative(const tarncore::common::math::HexOrDecimal256& v) { return v.value.Sign() < 0; }
template <class T>
bool Negative(const T&) {
  return false;
}

template <class T>
void CheckText(std::string_view text) {
  T v;
  if (v.UnmarshalText(text)) return;
  // A negative decimal number is read but has no text form that reads back.
  if (Negative(v)) return;
  T back;
  if (back.UnmarshalText(v.MarshalText()) || back.MarshalText() != v.MarshalText()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckText<hexutil::Bytes>(text);
  CheckText<hexutil::Big>(text);
  CheckText<hexutil::Uint64>(text);
  CheckText<hexutil::Uint>(text);
  CheckText<tarncore::common::Hash>(text);
  CheckText<tarncore::common::math::HexOrDecimal256>(text);
  CheckText<tarncore::common::math::HexOrDecimal64>(text);
  hexutil::Bytes b;
  (void)b.UnmarshalJSON(text);
  (void)hexutil::DecodeUint64(text);

  auto config = tarncore::params::ChainConfig::UnmarshalJSON(text);
  if (config) {
    const std::string json = config->MarshalJSON();
    auto again = tarncore::params::ChainConfig::UnmarshalJSON(json);
    if (!again || again->MarshalJSON() != json) std::abort();
  }
  return 0;
}
