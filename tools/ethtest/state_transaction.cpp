/*
 * Reads the typed part of a state test's transaction from JSON into a TxData. ReadTypedFields
 * picks the type from the members present, then fills in the chain id, fee caps and lists, using
 * one reader for access lists and one for authorizations. Values too wide for their field are
 * reported as errors.
 */
#include "ethtest/state_transaction.h"

#include "ethtest/fields.h"
#include "ethtest/runner.h"

namespace ethtest {

namespace types = tarncore::core::types;

namespace {

types::AccessList ReadAccessList(const rapidjson::Value& list) {
  types::AccessList out;
  if (!list.IsArray()) return out;
  for (const auto& entry : list.GetArray()) {
    types::AccessTuple t;
    t.Address = Addr(entry["address"]);
    for (const auto& key : entry["storageKeys"].GetArray()) t.StorageKeys.push_back(tarncore::common::BytesToHash(Bytes(key)));
    out.push_back(std::move(t));
  }
  return out;
}

// Entries read before a failing one remain in `out`, so the caller must drop the result on error.
support::Error ReadAuthorizations(const rapidjson::Value& list, types::AuthorizationList& out) {
  for (const auto& entry : list.GetArray()) {
    types::SetCodeAuthorization a;
    a.ChainID = Big(entry["chainId"]);
    a.Address = Addr(entry["address"]);
    const support::BigInt nonce = Big(entry["nonce"]);
    const support::BigInt v = Big(entry.HasMember("yParity") ? entry["yParity"] : entry["v"]);
    if (!nonce.IsUint64()) return support::Error::New("authorization nonce does not fit 64 bits");
    // Checked before the cast below, which would cut 256 (9 bits) down to 0.
    if (v.BitLen() > 8) return support::Error::New("authorization y parity does not fit 8 bits");
    a.Nonce = nonce.Uint64();
    a.V = static_cast<uint8_t>(v.Uint64());
    a.R = Big(entry["r"]);
    a.S = Big(entry["s"]);
    out.push_back(std::move(a));
  }
  return {};
}

}  // namespace

support::Error ReadTypedFields(const rapidjson::Value& tx, rapidjson::SizeType data, const support::BigInt& chain_id,
                               types::TxData& d) {
  const bool fee_caps = tx.HasMember("maxFeePerGas");
  // The index is checked against the list's size before use. A null entry for this data index
  // means no access list, not an empty one.
  const bool access_list = tx.HasMember("accessLists") && tx["accessLists"].IsArray() &&
                           data < tx["accessLists"].Size() && tx["accessLists"][data].IsArray();
  // Tested first because a set-code transaction may carry fee caps and an access list too; those
  // are still read further down.
  if (tx.HasMember("authorizationList")) {
    d.Type = types::SetCodeTxType;
    if (auto err = ReadAuthorizations(tx["authorizationList"], d.AuthList)) return err;
  } else if (fee_caps) {
    d.Type = types::DynamicFeeTxType;
  } else if (access_list) {
    d.Type = types::AccessListTxType;
  } else {
    return {};
  }
  d.ChainID = chain_id;
  if (fee_caps) {
    d.Price = Big(tx["maxFeePerGas"]);
    d.TipCap = Big(tx["maxPriorityFeePerGas"]);
  }
  if (access_list) d.AccessList = ReadAccessList(tx["accessLists"][data]);
  return {};
}

}  // namespace ethtest
