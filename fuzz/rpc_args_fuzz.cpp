// Fuzzes the JSON argument objects of the API's sending, signing and calling
// methods (eth_sendTransaction, eth_call, personal_signAuthorization, the
// block selector and state overrides), with their access and authorization
// lists and the refused blob fields, and the JSON forms of transactions,
// headers and withdrawals that clients and tools hand back.
//
// Beyond "never crash": a list, transaction, header or withdrawal that was
// read writes a JSON form that reads back as the same value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/access_list.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/withdrawal.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/rlp/rlp.h"

namespace {

namespace types = tarncore::core::types;
namespace ethapi = tarncore::internal::ethapi;
namespace rlp = tarncore::rlp;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A value read from v writes JSON that reads back to the same RLP encoding.
template <class T>
void CheckRoundTrip(const support::JsonValue& v) {
  T value{};
  if (FromJson(v, value)) return;
  std::string text;
  support::JsonWriter w(text);
  ToJson(w, value);
  auto parsed = support::ParseJson(std::string_view(text));
  Check(parsed.has_value());
  T back{};
  Check(!FromJson(*parsed, back));
  Check(*rlp::EncodeToBytes(value) == *rlp::EncodeToBytes(back));
}

void CheckValue(const support::JsonValue& v) {
  ethapi::SendTxArgs send;
  (void)FromJson(v, send);
  ethapi::CallArgs call;
  (void)FromJson(v, call);
  ethapi::AuthorizationArgs auth;
  (void)FromJson(v, auth);
  ethapi::BlockNumberOrHash block;
  (void)FromJson(v, block);
  ethapi::StateOverride overrides;
  (void)FromJson(v, overrides);

  CheckRoundTrip<types::AccessList>(v);
  CheckRoundTrip<types::AuthorizationList>(v);
  CheckRoundTrip<types::Withdrawal>(v);

  if (types::Header h; !FromJson(v, h)) {
    types::Header back;
    Check(!back.UnmarshalJSON(h.MarshalJSON()));
    Check(back.Hash() == h.Hash());
  }
  if (types::Transaction tx; !tx.UnmarshalJSON(v)) {
    types::Transaction back;
    Check(!back.UnmarshalJSON(tx.MarshalJSON()));
    Check(back.MarshalBinary() == tx.MarshalBinary());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = support::ParseJson(text);
  if (!v) return 0;
  CheckValue(*v);
  // A request's params: each element on its own.
  if (v->is_array()) {
    for (size_t i = 0; i < v->size(); ++i) CheckValue((*v)[i]);
  }
  return 0;
}
