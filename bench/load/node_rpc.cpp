#include "load/node_rpc.h"

#include <chrono>
#include <thread>

#include "support/hex.h"

namespace load {

using support::Error;
using support::JsonValue;

support::Result<JsonValue> NodeRpc::Call(std::string_view method, std::string_view params) {
  const std::string body = bench::JsonRpcBody(method, params);
  // A connection that is no longer ok is replaced here, so a later call can go on after a failed
  // one. The failed request itself is not sent again.
  if (!conn_.ok()) conn_ = bench::HttpConn(ep_.host, ep_.port);
  const std::optional<std::string> answer = conn_.RoundTrip(bench::HttpPost(body));
  if (!answer) {
    return support::Fail(Error::New("request " + body + ": no answer from " + ep_.host + ":" + std::to_string(ep_.port)));
  }
  auto parsed = support::ParseJson(*answer);
  const JsonValue* result = parsed ? parsed->Find("result") : nullptr;
  // A failed parse leaves result null, so parsed is not read in that case. A "result" holding JSON
  // null passes, and WaitForReceipt depends on that.
  if (result == nullptr || parsed->Find("error") != nullptr) {
    return support::Fail(Error::New("request " + body + "\nanswer: " + *answer));
  }
  return result->Detached();
}

support::Result<uint64_t> NodeRpc::CallQuantity(std::string_view method, std::string_view params) {
  auto r = Call(method, params);
  if (!r) return support::Fail(r.error());
  // Text that is not a string, does not parse or exceeds 64 bits ends in the same error below.
  const auto v = r->is_string() ? support::BigInt::FromString(r->text(), 0) : std::nullopt;
  if (!v || !v->IsUint64()) return support::Fail(Error::New(std::string(method) + ": not a quantity: " + r->Serialize()));
  return v->Uint64();
}

support::Result<uint64_t> NodeRpc::PendingNonce(const tarncore::common::Address& a) {
  return CallQuantity("eth_getTransactionCount", "[\"" + a.Hex() + "\",\"pending\"]");
}

support::Result<std::string> NodeRpc::SendRaw(const tarncore::core::types::Transaction& tx) {
  auto r = Call("eth_sendRawTransaction", "[\"" + Hex(tx.MarshalBinary()) + "\"]");
  if (!r) return support::Fail(r.error());
  return r->text();
}

support::Result<JsonValue> NodeRpc::WaitForReceipt(const std::string& hash) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = Call("eth_getTransactionReceipt", "[\"" + hash + "\"]");
    // Only a null result, meaning not mined yet, is polled again; an RPC error ends the wait at
    // once.
    if (!r) return support::Fail(r.error());
    if (!r->is_null()) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return support::Fail(Error::New("no receipt of " + hash + " within 60 s"));
}

support::Result<std::vector<std::string>> NodeRpc::BlockTxHashes(uint64_t n) {
  // The longest text takes 29 bytes: 4 before the digits, 16 digits, 8 after them and the
  // terminator. The false asks for hashes instead of whole transactions.
  char params[48];
  std::snprintf(params, sizeof params, "[\"0x%llx\",false]", static_cast<unsigned long long>(n));
  auto r = Call("eth_getBlockByNumber", params);
  if (!r) return support::Fail(r.error());
  const JsonValue* txs = r->is_object() ? r->Find("transactions") : nullptr;
  if (txs == nullptr || !txs->is_array()) {
    return support::Fail(Error::New("block " + std::to_string(n) + " missing"));
  }
  std::vector<std::string> hashes;
  hashes.reserve(txs->size());
  for (const auto& h : txs->items()) hashes.push_back(h.text());
  return hashes;
}

std::string Hex(std::span<const uint8_t> bytes) { return "0x" + support::HexEncode(bytes); }

// 24 zeros and the address's 40 digits make the 64 digits of a word.
std::string AbiWord(const tarncore::common::Address& a) { return std::string(24, '0') + a.Hex().substr(2); }

std::string AbiWord(uint64_t v) {
  char word[65];
  std::snprintf(word, sizeof word, "%064llx", static_cast<unsigned long long>(v));
  return word;
}

}  // namespace load
