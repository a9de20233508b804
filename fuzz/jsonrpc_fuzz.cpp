// Fuzzes JSON-RPC request bodies into the server as an HTTP request hands
// them over: single calls, batches and malformed text, against a service
// whose methods take the argument types the Ethereum API uses (hex bytes and
// quantities, big integers, block numbers, optionals, lists, maps).
//
// Beyond "never crash": every non-empty answer is one JSON value, an object
// or (for a batch) an array, and the stream splitter the socket transports
// use hands out values in input order without losing or inventing bytes.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/json.h"
#include "support/json_codec.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/rpc/json_stream.h"
#include "tarncore/rpc/server.h"

namespace {

namespace rpc = tarncore::rpc;
namespace hexutil = tarncore::common::hexutil;

class FuzzService {
 public:
  static void RpcMethods(rpc::MethodTable<FuzzService>& t) {
    t.Method("Echo", &FuzzService::Echo)
        .Method("Bytes", &FuzzService::Bytes)
        .Method("Quantity", &FuzzService::Quantity)
        .Method("Big", &FuzzService::Big)
        .Method("Block", &FuzzService::Block)
        .Method("List", &FuzzService::List)
        .Method("Map", &FuzzService::Map)
        .Method("Raw", &FuzzService::Raw)
        .Method("Fail", &FuzzService::Fail);
  }

  std::string Echo(std::string s, std::optional<int64_t> n, std::optional<bool> flag) {
    return s + std::to_string(n.value_or(0)) + (flag.value_or(false) ? "!" : "");
  }
  hexutil::Bytes Bytes(hexutil::Bytes b) { return b; }
  hexutil::Uint64 Quantity(hexutil::Uint64 q, std::optional<hexutil::Uint> u) {
    return hexutil::Uint64(q.value + (u ? u->value : 0));
  }
  support::BigInt Big(support::BigInt a, hexutil::Big b) { return a + b.value; }
  rpc::BlockNumber Block(rpc::BlockNumber n) { return n; }
  size_t List(std::vector<std::string> v) { return v.size(); }
  size_t Map(std::map<std::string, hexutil::Bytes> m) { return m.size(); }
  support::RawJson Raw(support::RawJson v) { return v; }
  support::Error Fail(std::string text) { return support::Error::New(text); }
};

rpc::Server& TheServer() {
  static rpc::Server* server = [] {
    rpc::ServerConfig config;
    config.workers = 1;
    config.max_batch_requests = 64;
    config.max_answer_bytes = 1 << 20;
    auto* s = new rpc::Server(config);
    if (s->RegisterName("fuzz", std::make_shared<FuzzService>())) std::abort();
    return s;
  }();
  return *server;
}

void CheckAnswer(std::string_view answer) {
  if (answer.empty()) return;
  if (answer.back() != '\n') std::abort();
  auto parsed = support::ParseJson(answer);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) std::abort();
}

// Values come out of the splitter in input order, each a piece of the input
// with only white space between them.
void CheckSplit(std::string_view input) {
  rpc::JsonStreamSplitter splitter;
  size_t pos = 0;
  for (size_t i = 0; i < input.size(); i += 5) {
    splitter.Feed(input.substr(i, 5));
    while (auto value = splitter.Next()) {
      const size_t at = input.find(*value, pos);
      if (value->empty() || at == std::string_view::npos) std::abort();
      for (size_t j = pos; j < at; ++j) {
        const char c = input[j];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') std::abort();
      }
      pos = at + value->size();
    }
  }
  if (splitter.buffered() > input.size() - pos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  CheckAnswer(TheServer().ServeSingleRequest(body, rpc::OptionMethodInvocation));
  CheckSplit(body);
  return 0;
}
