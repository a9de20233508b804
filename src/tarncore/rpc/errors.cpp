/*
 * Packs JSON-RPC codes into support::Error values and reads them back.
 */
#include "tarncore/rpc/errors.h"

#include <memory>

namespace tarncore::rpc {

support::Error NewRpcError(int code, std::string message, std::string data) {
  return support::Error(std::make_shared<RpcError>(code, std::move(message), std::move(data)));
}

int ErrorCode(const support::Error& err) {
  if (const auto* e = err.As<RpcError>()) return e->code();
  // Reached when err holds no RpcError detail, giving -32000.
  return kCallbackErrorCode;
}

}  // namespace tarncore::rpc
