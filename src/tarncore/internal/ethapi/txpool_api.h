// PublicTxPoolAPI ("txpool"): the pool's content, a text summary of it,
// and its counts.
#pragma once

#include <memory>

#include "support/json_codec.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

class PublicTxPoolAPI {
 public:
  explicit PublicTxPoolAPI(std::shared_ptr<Backend> b) : b_(std::move(b)) {}
  static void RpcMethods(rpc::MethodTable<PublicTxPoolAPI>& t);

  // {"pending": {sender: {nonce: transaction}}, "queued": {...}}.
  support::RawJson Content();
  // As Content with "<to>: <value> wei + <gas> × <price> gas" per
  // transaction ("contract creation: ..." without a recipient).
  support::RawJson Inspect();
  // {"pending", "queued"}: the counts.
  support::RawJson Status();

 private:
  std::shared_ptr<Backend> b_;
};

}  // namespace tarncore::internal::ethapi
