// QuillonApplication: the OBRI application the consensus engine drives.
//
// BeginBlock, DeliverTx, EndBlock and Commit build one Ethereum block per
// decided block through the backend's block in progress, and Commit answers
// with the block's hash as the application hash. CheckTx is the admission
// check (validateTx). Query tunnels one JSON-RPC call to the node's API.
// Failures are answers (a code and a log text); no handler ends the process.
//
// Every handler is one call to the bridge (ethereum::Backend), whose result
// it maps to an OBRI code and log text; the transactions' decoding, their
// senders and the state CheckTx reads are the bridge's.
//
// Thread-safety: the bridge takes concurrent calls, and so does the
// JSON-RPC client. So the handlers may run concurrently (the gRPC transport
// does that).
#pragma once

#include <memory>

#include "ethereum/backend.h"
#include "obri/types/application.h"
#include "obri/types/result.h"
#include "support/result.h"
#include "tarncore/rpc/client.h"
#include "types/strategy.h"

namespace app {

namespace common = tarncore::common;
namespace core = tarncore::core;

class QuillonApplication final : public obri::types::Application {
 public:
  // Builds the application and its first block in progress at the chain's
  // head (ResetWork with the strategy's receiver); ResetWork's error is
  // returned instead of an application. backend and rpc_client must outlive
  // the application; rpc_client must reach only the APIs that may be public
  // (see query_server.h), since the OBRI port has no authentication.
  // strategy may be null.
  static support::Result<std::unique_ptr<QuillonApplication>> New(ethereum::Backend& backend,
                                                                   tarncore::rpc::Client& rpc_client,
                                                                   types::Strategy* strategy);

  // "OBRIEthereum", the head's number and hash (empty at block 0).
  obri::types::ResponseInfo Info() override;
  // Nothing to set: an empty log for every key.
  std::string SetOption(const std::string& key, const std::string& value) override;
  void InitChain(const std::vector<obri::types::Validator>& validators) override;
  // Sets the time of the block in progress. A request without a header has
  // no time to give, and is answered after logging an error.
  void BeginBlock(std::span<const uint8_t> hash, const std::optional<obri::types::Header>& header) override;
  obri::types::Result CheckTx(std::span<const uint8_t> tx) override;
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) override;
  obri::types::ResponseEndBlock EndBlock(uint64_t height) override;
  obri::types::Result Commit() override;
  obri::types::ResponseQuery Query(const obri::types::RequestQuery& request) override;
  // Recovers the transaction's sender ahead of its CheckTx or DeliverTx,
  // unless a handler has already begun to.
  void PrepareTx(std::span<const uint8_t> tx) override;

  // The strategy's hooks, or their defaults without one: the chain's fee
  // recipient (the zero address unless the genesis names one), nothing,
  // nothing and no validator changes.
  common::Address Receiver();
  void SetValidators(const std::vector<obri::types::Validator>& validators);
  void CollectTx(const core::types::TransactionPtr& tx);
  std::vector<obri::types::Validator> GetUpdatedValidators();

 private:
  QuillonApplication(ethereum::Backend& backend, tarncore::rpc::Client& rpc_client, types::Strategy* strategy);

  // CheckTx's answer for a transaction's admission.
  static obri::types::Result checkResult(const ethereum::CheckedTx& checked);

  ethereum::Backend& backend;
  tarncore::rpc::Client& rpcClient;
  types::Strategy* const strategy;
};

}  // namespace app
