// The engine's RPC methods, apart from HTTP: a method name and its
// parameters in, a status code and a JSON body out. The body is the object
// {"jsonrpc": "2.0", "id": "", "result": ..., "error": ""}, whose "error" is a
// plain string (empty on success).
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane-dev/engine.h"

namespace corvane_dev {

struct RpcReply {
  int status = 200;  // HTTP status
  std::string body;
};

// "status": the last committed block and the connection state.
// "broadcast_tx_sync" with "tx" = 0x-hex bytes (optionally as a JSON
// string): the mempool's CheckTx answer {"code", "data", "log", "hash"}; a
// rejection by the application is a result with its code, not an error.
RpcReply HandleRpc(Engine& engine, std::string_view method, const std::map<std::string, std::string>& params);

struct RpcCall {
  std::string method;
  std::map<std::string, std::string> params;
};

// HandleRpc for each call, in order, except that a run of
// "broadcast_tx_sync" calls goes to the mempool as one batch (one round trip
// to the application).
std::vector<RpcReply> HandleRpcCalls(Engine& engine, std::span<const RpcCall> calls);

// Decodes an application/x-www-form-urlencoded text (also a URL's query).
std::map<std::string, std::string> ParseForm(std::string_view text);

}  // namespace corvane_dev
