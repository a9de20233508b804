/*
 * Turns method calls into engine calls and formats each outcome as a JSON body with an HTTP
 * status. HandleRpcCalls cuts its input into runs of broadcasts, which are parsed and handed to
 * the engine together, and other calls, which are answered singly; replies are appended in call
 * order. ParseForm is a separate earlier step that builds the parameter map from query or form
 * text. No state is kept here between calls.
 */
#include "corvane-dev/rpc_handler.h"

#include <openssl/sha.h>
#include <array>
#include <variant>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "pellet/data/bytes.h"
#include "support/hex.h"

namespace corvane_dev {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

std::string Upper(std::span<const uint8_t> b) { return pellet::data::Bytes(b).String(); }

void Key(JsonWriter& w, std::string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
void Str(JsonWriter& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// Writes the reply envelope; result writes the "result" value (none on error).
template <class F>
RpcReply Reply(int status, std::string_view error, F result) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  Key(w, "jsonrpc");
  Str(w, "2.0");
  Key(w, "id");
  Str(w, "");
  // The error text alone selects the shape of the reply, so a failure needs a non-empty message.
  // On success the callback has to write exactly one JSON value to complete the key.
  if (error.empty()) {
    Key(w, "result");
    result(w);
  }
  Key(w, "error");
  Str(w, error);
  w.EndObject();
  return RpcReply{status, std::string(buf.GetString(), buf.GetSize())};
}

RpcReply Error(int status, std::string_view error) {
  return Reply(status, error, [](JsonWriter&) {});
}

RpcReply StatusReply(const Engine& engine) {
  // One snapshot feeds all the fields below, instead of asking the engine for each.
  const Status s = engine.status();
  return Reply(200, "", [&](JsonWriter& w) {
    w.StartObject();
    Key(w, "node_info");
    w.StartObject();
    Key(w, "network");
    Str(w, s.chain_id);
    Key(w, "moniker");
    Str(w, "corvane-dev");
    w.EndObject();
    Key(w, "latest_block_hash");
    // At height 0 there is no block to name, so the hash is written as an empty string.
    Str(w, s.height == 0 ? "" : Upper(s.block_hash));
    Key(w, "latest_app_hash");
    Str(w, Upper(s.app_hash));
    Key(w, "latest_block_height");
    w.Uint64(s.height);
    Key(w, "latest_block_time");
    w.Uint64(s.block_time);
    Key(w, "catching_up");
    w.Bool(!s.connected);
    Key(w, "mempool_size");
    w.Uint64(s.mempool_size);
    w.EndObject();
  });
}

// The transaction of a "broadcast_tx_sync" call, or the reply refusing it.
std::variant<std::string, RpcReply> TxParam(const std::map<std::string, std::string>& params) {
  auto it = params.find("tx");
  if (it == params.end()) return Error(400, "missing required parameter \"tx\"");
  std::string_view text = it->second;
  // Strips one pair of quotes, so "0x6162" with or without them decodes to the two bytes of ab.
  // The length test keeps a lone quote from counting as both ends.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (!text.starts_with("0x") && !text.starts_with("0X")) {
    return Error(400, "invalid parameter \"tx\": expected 0x-prefixed hex bytes");
  }
  auto tx = support::HexDecode(text.substr(2));
  if (!tx) return Error(400, "invalid parameter \"tx\": expected 0x-prefixed hex bytes");
  return std::string(tx->begin(), tx->end());
}

RpcReply BroadcastReply(const std::string& tx, const support::Result<obri::types::Result>& answer) {
  // Status 500 is for calls that got no verdict, such as a full mempool or a lost connection.
  if (!answer) return Error(500, answer.error().Text());
  std::array<uint8_t, 32> hash{};
  // Hashes the decoded transaction bytes, not the hex text the client sent.
  SHA256(reinterpret_cast<const uint8_t*>(tx.data()), tx.size(), hash.data());
  return Reply(200, "", [&](JsonWriter& w) {
    w.StartObject();
    Key(w, "code");
    w.Int(static_cast<int32_t>(answer->Code));
    Key(w, "data");
    Str(w, answer->Data.String());
    Key(w, "log");
    Str(w, answer->Log);
    Key(w, "hash");
    Str(w, Upper(hash));
    w.EndObject();
  });
}

// Replies to calls, all "broadcast_tx_sync", with one batch to the mempool.
void BroadcastTxSync(Engine& engine, std::span<const RpcCall> calls, std::vector<RpcReply>& replies) {
  // Holds either a transaction or a finished refusal for each call, which preserves the order
  // although only the well-formed ones go to the engine.
  std::vector<std::variant<std::string, RpcReply>> parsed;
  parsed.reserve(calls.size());
  std::vector<std::string> txs;
  for (const RpcCall& call : calls) {
    parsed.push_back(TxParam(call.params));
    if (auto* tx = std::get_if<std::string>(&parsed.back())) txs.push_back(*tx);
  }
  const auto answers = engine.BroadcastTxs(txs);
  // Indexes answers, so it advances only for transactions that were sent: for a valid, a malformed
  // and a valid call, the third takes answers[1].
  size_t k = 0;
  for (auto& p : parsed) {
    if (auto* tx = std::get_if<std::string>(&p)) {
      replies.push_back(BroadcastReply(*tx, answers[k++]));
    } else {
      replies.push_back(std::move(std::get<RpcReply>(p)));
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes plus signs to spaces and %XX to a byte: a%20b+c becomes "a b c". A percent sign without
// two hex digits after it is copied unchanged, so decoding never fails.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      // For %4a the digits 4 and 10 give 4 * 16 + 10 = 74, the letter J. The cast keeps bytes
      // above 127 as raw bytes.
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) << 4 | HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> ParseForm(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    // Pairs and keys are split before unescaping, so an encoded & or = inside a value stays data.
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Only the first = separates, and a repeated key keeps its last value: a=1&b&a=x=y gives a as
    // "x=y" and b as an empty string.
    out[Unescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
  }
  return out;
}

RpcReply HandleRpc(Engine& engine, std::string_view method, const std::map<std::string, std::string>& params) {
  const RpcCall call{std::string(method), params};
  // One call always produces one reply, so front() has an element.
  return std::move(HandleRpcCalls(engine, std::span(&call, 1)).front());
}

std::vector<RpcReply> HandleRpcCalls(Engine& engine, std::span<const RpcCall> calls) {
  std::vector<RpcReply> replies;
  replies.reserve(calls.size());
  while (!calls.empty()) {
    // Counts the broadcasts at the front. For broadcast, broadcast, status, broadcast the passes
    // send a batch of two, answer the status, then send a batch of one; each pass consumes at
    // least one call, which ends the loop.
    size_t run = 0;
    while (run < calls.size() && calls[run].method == "broadcast_tx_sync") ++run;
    if (run > 0) {
      BroadcastTxSync(engine, calls.first(run), replies);
      calls = calls.subspan(run);
      continue;
    }
    const RpcCall& call = calls.front();
    if (call.method == "status") {
      replies.push_back(StatusReply(engine));
    } else {
      replies.push_back(Error(404, "Method not found: " + call.method));
    }
    calls = calls.subspan(1);
  }
  return replies;
}

}  // namespace corvane_dev
