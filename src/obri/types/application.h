// Application: what a consensus application implements. The servers call it;
// Echo and Flush never reach it (the servers answer those themselves).
//
// Thread-safety: the socket server calls one operation at a time across all
// of its connections (PrepareTx aside); the gRPC server calls concurrently,
// one call per RPC.
// Application errors are answers (a non-zero code and a log), never
// exceptions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "obri/types/messages.h"
#include "obri/types/result.h"

namespace obri::types {

class Application {
 public:
  virtual ~Application() = default;

  virtual ResponseInfo Info() = 0;
  // Returns the log text of the answer.
  virtual std::string SetOption(const std::string& key, const std::string& value) = 0;
  // The views are valid for the duration of the call.
  virtual Result DeliverTx(std::span<const uint8_t> tx) = 0;
  virtual Result CheckTx(std::span<const uint8_t> tx) = 0;
  // Data of the result is the application hash.
  virtual Result Commit() = 0;
  virtual ResponseQuery Query(const RequestQuery& request) = 0;
  virtual void InitChain(const std::vector<Validator>& validators) = 0;
  // header is empty when the request carries none.
  virtual void BeginBlock(std::span<const uint8_t> hash, const std::optional<Header>& header) = 0;
  virtual ResponseEndBlock EndBlock(uint64_t height) = 0;

  // A hint, not an operation: the transaction of a CheckTx or DeliverTx
  // request that the socket server has just read, before the request waits
  // its turn. It runs on the connection's reader thread, concurrently with
  // every other call (the operations included, that request's own too), so
  // it must be thread-safe; and it must not change any answer: it may only
  // do ahead of time work an operation would otherwise do itself. The view
  // is valid for the duration of the call.
  virtual void PrepareTx(std::span<const uint8_t> /*tx*/) {}
};

}  // namespace obri::types
