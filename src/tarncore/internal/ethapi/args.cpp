/*
 * Turns JSON argument objects into SendTxArgs and CallArgs. A reader walks the known keys and
 * keeps the first error, so the converters check once at the end and assign the result only on
 * success.
 */
#include "tarncore/internal/ethapi/args.h"

#include "support/json_codec.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"

namespace tarncore::internal::ethapi {

namespace {

namespace hexutil = common::hexutil;

// Reads the fields of an object one by one; the first failure sticks.
class FieldReader {
 public:
  // A value that is not an object sets the error here, which makes all later reads do nothing.
  FieldReader(const support::JsonValue& v, std::string_view type) : v_(v) {
    if (!v.is_object()) err_ = support::JsonTypeError(v, type);
  }

  template <class T>
  void Read(std::string_view key, T& out) {
    if (err_) return;
    // An absent key leaves out as it was. The using declarations bring three overload sets
    // together for the different field types.
    if (const auto* f = v_.Find(key, /*fold_case=*/true)) {
      using support::FromJson;
      using common::FromJson;
      using hexutil::FromJson;
      err_ = FromJson(*f, out);
    }
  }
  void Big(std::string_view key, std::optional<support::BigInt>& out) {
    std::optional<hexutil::Big> b;
    Read(key, b);
    if (b) out = std::move(b->value);
  }
  // An absent quantity keeps the target's present value, zero in a fresh CallArgs.
  void Big(std::string_view key, support::BigInt& out) {
    std::optional<support::BigInt> b;
    Big(key, b);
    if (b) out = std::move(*b);
  }
  void Data(std::string_view key, std::vector<uint8_t>& out) {
    hexutil::Bytes b;
    Read(key, b);
    out = std::move(b.value);
  }

  support::Error err() const { return err_; }

 private:
  // Only a reference, so the value must outlive the reader.
  const support::JsonValue& v_;
  support::Error err_;
};

// The fields SendTxArgs and CallArgs share.
template <class Args>
void ReadCommon(FieldReader& r, Args& a) {
  r.Read("from", a.From);
  r.Read("to", a.To);
  r.Big("gas", a.Gas);
  r.Big("gasPrice", a.GasPrice);
  r.Big("value", a.Value);
  r.Data("data", a.Data);
}

}  // namespace

support::Error FromJson(const support::JsonValue& v, SendTxArgs& out) {
  // A null succeeds and leaves out untouched.
  if (v.is_null()) return {};
  FieldReader r(v, "ethapi.SendTxArgs");
  SendTxArgs a;
  ReadCommon(r, a);
  std::optional<hexutil::Uint64> nonce;
  r.Read("nonce", nonce);
  if (nonce) a.Nonce = nonce->value;
  if (auto err = r.err()) return err;
  out = std::move(a);
  return {};
}

support::Error FromJson(const support::JsonValue& v, CallArgs& out) {
  if (v.is_null()) return {};
  FieldReader r(v, "ethapi.CallArgs");
  CallArgs a;
  ReadCommon(r, a);
  if (auto err = r.err()) return err;
  out = std::move(a);
  return {};
}

}  // namespace tarncore::internal::ethapi
