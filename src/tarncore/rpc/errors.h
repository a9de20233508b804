// JSON-RPC error codes and the error values of the server and client.
//
// An error that travels as a JSON-RPC error object carries its code in an
// RpcError detail; a service method's own error (any support::Error) is
// answered with kCallbackErrorCode and only its text.
#pragma once

#include <string>

#include "support/error.h"

namespace tarncore::rpc {

// Codes of JSON-RPC error objects. Sent on the wire: do not change.
inline constexpr int kInvalidMessageCode = -32700;  // parse error
inline constexpr int kInvalidRequestCode = -32600;
inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr int kInvalidParamsCode = -32602;
inline constexpr int kCallbackErrorCode = -32000;  // also shutdown

inline constexpr support::ErrorDef ErrNotificationsUnsupported{"notifications not supported"};
inline constexpr support::ErrorDef ErrSubscriptionNotFound{"subscription not found"};
inline constexpr support::ErrorDef ErrServerShutdown{"server is shutting down"};
inline constexpr support::ErrorDef ErrClientQuit{"client is closed"};
inline constexpr support::ErrorDef ErrNoResult{"no result in JSON-RPC response"};

// An error with a JSON-RPC code and, optionally, the error's "data" member
// (a JSON text; empty for none). Text() is the message.
class RpcError : public support::ErrorDetail {
 public:
  RpcError(int code, std::string message, std::string data = {})
      : code_(code), message_(std::move(message)), data_(std::move(data)) {}
  std::string Text() const override { return message_; }
  int code() const { return code_; }
  const std::string& data() const { return data_; }

 private:
  int code_;
  std::string message_;
  std::string data_;
};

support::Error NewRpcError(int code, std::string message, std::string data = {});

// The code an error is answered with: its RpcError code, or
// kCallbackErrorCode for any other error.
int ErrorCode(const support::Error& err);

}  // namespace tarncore::rpc
