/*
 * Turns JSON arguments of the RPC methods into argument structs and applies state overrides to a
 * state. The object decoders run a FieldReader over the value, which keeps the first error, so
 * they can read many fields in a row and check once at the end. Each decoder fills a local value
 * and assigns the output only on success, so a failed decode leaves the caller's object as it was.
 * Decoded overrides go on to ApplyOverrides, which writes them account by account.
 */
#include "tarncore/internal/ethapi/args.h"

#include "support/json_codec.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "support/go_format.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/transaction.h"

namespace tarncore::internal::ethapi {

namespace {

namespace hexutil = common::hexutil;

// Reads the fields of an object one by one; the first failure sticks.
class FieldReader {
 public:
  // A value that is not an object sets the error here, which makes later Read calls return before
  // they look up a key. The reader keeps only a reference to v, so v must outlive it.
  FieldReader(const support::JsonValue& v, std::string_view type) : v_(v) {
    if (!v.is_object()) err_ = support::JsonTypeError(v, type);
  }

  template <class T>
  void Read(std::string_view key, T& out) {
    // After a failure nothing more is decoded, so the error reported is that of the first bad
    // field in reading order. An absent key is no error and leaves out untouched.
    if (err_) return;
    if (const auto* f = v_.Find(key, /*fold_case=*/true)) {
      using support::FromJson;
      using common::FromJson;
      using hexutil::FromJson;
      using core::types::FromJson;
      err_ = FromJson(*f, out);
    }
  }
  void Big(std::string_view key, std::optional<support::BigInt>& out) {
    std::optional<hexutil::Big> b;
    Read(key, b);
    if (b) out = std::move(b->value);
  }
  // For fields without an optional: an absent key keeps the value out already had, which is zero
  // in a new CallArgs.
  void Big(std::string_view key, support::BigInt& out) {
    std::optional<support::BigInt> b;
    Big(key, b);
    if (b) out = std::move(*b);
  }
  // Unlike Big, this overwrites out even when the key is absent, leaving it empty.
  void Data(std::string_view key, std::vector<uint8_t>& out) {
    hexutil::Bytes b;
    Read(key, b);
    out = std::move(b.value);
  }

  // Null counts as absent. The is_object test is needed because Has, unlike Read, does not stop at
  // an earlier error and so may be asked about a value that is not an object.
  bool Has(std::string_view key) const {
    const auto* f = v_.is_object() ? v_.Find(key, /*fold_case=*/true) : nullptr;
    return f != nullptr && !f->is_null();
  }
  void Fail(support::Error err) {
    if (!err_) err_ = std::move(err);
  }
  support::Error err() const { return err_; }

 private:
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
  r.Big("maxFeePerGas", a.MaxFeePerGas);
  r.Big("maxPriorityFeePerGas", a.MaxPriorityFeePerGas);
  if (!r.err() && r.Has("gasPrice") && (r.Has("maxFeePerGas") || r.Has("maxPriorityFeePerGas"))) {
    r.Fail(support::Error::New("both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified"));
  }
  r.Big("value", a.Value);
  // Has is asked first so that a null list leaves the field unset. An empty list does set it, and
  // for SendTxArgs that is enough to make TxType choose an access list transaction.
  if (r.Has("accessList")) {
    core::types::AccessList list;
    r.Read("accessList", list);
    a.AccessList = std::move(list);
  }
  if (r.Has("authorizationList")) {
    core::types::AuthorizationList list;
    r.Read("authorizationList", list);
    a.AuthorizationList = std::move(list);
  }
  // "data" must be read before "input", since the comparison below is made against a.Data.
  r.Data("data", a.Data);
  std::optional<hexutil::Bytes> input;
  r.Read("input", input);
  if (r.err() || !input) return;
  // Has tells an absent "data" from an empty one, as both leave a.Data empty. With "input" 0x01
  // and no "data" the input is taken; with "data" 0x and "input" 0x01 the request is refused.
  if (r.Has("data") && input->value != a.Data) {
    r.Fail(support::Error::New(
        "both \"data\" and \"input\" are set and not equal. Please use \"input\" to pass transaction call data"));
    return;
  }
  a.Data = std::move(input->value);
}

}  // namespace

support::Error FromJson(const support::JsonValue& v, SendTxArgs& out) {
  // Null succeeds and leaves out as the caller set it up.
  if (v.is_null()) return {};
  FieldReader r(v, "ethapi.SendTxArgs");
  SendTxArgs a;
  ReadCommon(r, a);
  std::optional<hexutil::Uint64> nonce;
  r.Read("nonce", nonce);
  if (nonce) a.Nonce = nonce->value;
  r.Big("chainId", a.ChainId);
  // Only the presence of these keys is noted; their values are not decoded, so a malformed one
  // raises no error here.
  for (std::string_view key : {"blobVersionedHashes", "maxFeePerBlobGas", "blobs", "commitments", "proofs"}) {
    a.BlobFields = a.BlobFields || r.Has(key);
  }
  std::optional<hexutil::Uint64> type;
  r.Read("type", type);
  if (type) {
    // The range check must come before the cast keeps the low byte: 0x100 would turn into 0,
    // another type. Fail records the error, and the return below drops the truncated value.
    if (type->value > 0xff) r.Fail(support::Errorf("transaction type %d not supported", type->value));
    a.Type = static_cast<uint8_t>(type->value);
  }
  if (auto err = r.err()) return err;
  out = std::move(a);
  return {};
}

// The order of the tests matters when several fields are set: an access list together with a fee
// cap gives a dynamic fee transaction. An explicit type wins even if the other fields suggest
// another one.
uint8_t SendTxArgs::TxType() const {
  if (Type) return *Type;
  if (AuthorizationList) return core::types::SetCodeTxType;
  if (MaxFeePerGas || MaxPriorityFeePerGas) return core::types::DynamicFeeTxType;
  if (AccessList) return core::types::AccessListTxType;
  return core::types::LegacyTxType;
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

// Null is refused here, unlike in the decoders for SendTxArgs and CallArgs, because the reader
// takes it for a wrong type. A null "address" counts as missing.
support::Error FromJson(const support::JsonValue& v, AuthorizationArgs& out) {
  FieldReader r(v, "ethapi.AuthorizationArgs");
  AuthorizationArgs a;
  if (!r.Has("address")) r.Fail(support::Error::New("missing required field 'address' for authorization"));
  r.Read("address", a.Address);
  r.Big("chainId", a.ChainId);
  std::optional<hexutil::Uint64> nonce;
  r.Read("nonce", nonce);
  if (nonce) a.Nonce = nonce->value;
  if (auto err = r.err()) return err;
  out = std::move(a);
  return {};
}

support::Error FromJson(const support::JsonValue& v, BlockNumberOrHash& out) {
  if (v.is_null()) return {};
  if (v.is_object()) {
    FieldReader r(v, "rpc.BlockNumberOrHash");
    std::optional<common::Hash> hash;
    std::optional<rpc::BlockNumber> number;
    std::optional<bool> canonical;
    r.Read("blockHash", hash);
    r.Read("blockNumber", number);
    r.Read("requireCanonical", canonical);
    if (auto err = r.err()) return err;
    // Exactly one of the two must be given; an object with only "requireCanonical" falls through
    // to the second error.
    if (hash && number) return support::Error::New("cannot specify both BlockHash and BlockNumber, choose one or the other");
    if (!hash && !number) return support::Error::New("invalid block number or hash");
    // Resetting out first clears a hash or number left from before. When a hash is given, number
    // stays at its default of latest, so users of the struct must look at hash first.
    out = BlockNumberOrHash{};
    if (hash) out.hash = *hash;
    if (number) out.number = *number;
    out.require_canonical = canonical.value_or(false);
    return {};
  }
  // A 32-byte hex text is a block hash; anything else a number or tag.
  if (v.is_string() && v.text().size() == 66 && (v.text().starts_with("0x") || v.text().starts_with("0X"))) {
    common::Hash hash;
    if (auto err = common::FromJson(v, hash)) return err;
    out = BlockNumberOrHash{};
    out.hash = hash;
    return {};
  }
  rpc::BlockNumber number;
  if (auto err = rpc::FromJson(v, number)) return err;
  out = BlockNumberOrHash{};
  out.number = number;
  return {};
}

namespace {

// Null leaves out unset, while an empty object sets it to an empty map. ApplyOverrides sees the
// difference: an empty "state" still recreates the account, with no slots written. If two keys
// decode to the same slot, the later one wins.
support::Error ReadSlots(const support::JsonValue& v, std::optional<std::map<common::Hash, common::Hash>>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return support::JsonTypeError(v, "map[common.Hash]common.Hash");
  std::map<common::Hash, common::Hash> slots;
  for (size_t i = 0; i < v.size(); ++i) {
    common::Hash key, value;
    if (auto err = common::FromJson(support::JsonValue::String(v.keys()[i]), key)) return err;
    if (auto err = common::FromJson(v[i], value)) return err;
    slots[key] = value;
  }
  out = std::move(slots);
  return {};
}

}  // namespace

support::Error FromJson(const support::JsonValue& v, StateOverride& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return support::JsonTypeError(v, "ethapi.StateOverride");
  StateOverride overrides;
  for (size_t i = 0; i < v.size(); ++i) {
    common::Address address;
    if (auto err = common::FromJson(support::JsonValue::String(v.keys()[i]), address)) return err;
    FieldReader r(v[i], "ethapi.OverrideAccount");
    OverrideAccount& a = overrides[address];
    r.Big("balance", a.balance);
    std::optional<hexutil::Uint64> nonce;
    r.Read("nonce", nonce);
    if (nonce) a.nonce = nonce->value;
    std::optional<hexutil::Bytes> code;
    r.Read("code", code);
    if (code) a.code = std::move(code->value);
    // This also catches an account value that is not an object, so the lookups below run on
    // objects only.
    if (auto err = r.err()) return err;
    if (const auto* f = v[i].Find("state")) {
      if (auto err = ReadSlots(*f, a.state)) return err;
    }
    if (const auto* f = v[i].Find("stateDiff")) {
      if (auto err = ReadSlots(*f, a.state_diff)) return err;
    }
  }
  out = std::move(overrides);
  return {};
}

// Accounts are checked and written one at a time in address order, so after an error the accounts
// before the refused one are already changed.
support::Error ApplyOverrides(const StateOverride& overrides, core::state::StateDB& state) {
  for (const auto& [address, a] : overrides) {
    if (a.state && a.state_diff) {
      return support::Errorf("account %s has both 'state' and 'stateDiff'", address.Hex());
    }
    // Nonce and code go in before the storage step, which reads them back from the state. With a
    // nonce override of 5, GetNonce below returns 5 and 5 is restored after CreateAccount; in the
    // other order the old nonce would be carried along for nothing.
    if (a.nonce) state.SetNonce(address, *a.nonce);
    if (a.code) state.SetCode(address, *a.code);
    if (a.balance) state.SetBalance(address, *a.balance);
    if (a.state) {
      // A fresh account keeps the balance; nonce and code are put back.
      const uint64_t nonce = state.GetNonce(address);
      std::vector<uint8_t> code = state.GetCode(address);
      state.CreateAccount(address);
      state.SetNonce(address, nonce);
      state.SetCode(address, std::move(code));
      for (const auto& [key, value] : *a.state) state.SetState(address, key, value);
    }
    // The account is not recreated here, so slots that are not listed keep their values.
    if (a.state_diff) {
      for (const auto& [key, value] : *a.state_diff) state.SetState(address, key, value);
    }
  }
  return {};
}

}  // namespace tarncore::internal::ethapi
