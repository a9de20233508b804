/*
 * Stores a code in an error's RpcError detail and reads it back.
 */
#include "tarncore/rpc/errors.h"

#include <memory>

namespace tarncore::rpc {

support::Error NewRpcError(int code, std::string message) {
  return support::Error(std::make_shared<RpcError>(code, std::move(message)));
}

int ErrorCode(const support::Error& err) {
  if (const auto* e = err.As<RpcError>()) return e->code();
  // An RpcError built with -32000 gives this same result.
  return kCallbackErrorCode;
}

}  // namespace tarncore::rpc
