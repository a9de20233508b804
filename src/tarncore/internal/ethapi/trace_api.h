// PrivateTraceAPI ("debug", private): re-runs a stored transaction on the
// state just before it and answers what a tracer saw: the step records of
// the struct logger, or the call tree of "callTracer".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "tarncore/core/vm/logger.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/config.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

// {"disableStorage", "disableMemory", "disableStack", "fullStorage",
// "limit", "tracer", "timeout"}; keys match without regard to case.
struct TraceConfig {
  core::vm::LogConfig log;
  std::optional<std::string> tracer;
  std::optional<std::string> timeout;
};
support::Error FromJson(const support::JsonValue& v, TraceConfig& out);

class PrivateTraceAPI {
 public:
  PrivateTraceAPI(std::shared_ptr<Backend> b, std::shared_ptr<const ApiConfig> config)
      : b_(std::move(b)), config_(std::move(config)) {}
  static void RpcMethods(rpc::MethodTable<PrivateTraceAPI>& t);

  // The struct logger's answer {"structLogs", "gas", "failed",
  // "returnValue"}; with "tracer": "callTracer" the call tree; with any
  // other "tracer" text, that JavaScript tracer's result (see JSTracer),
  // run for at most "timeout" ("Execution time exceeded"). Errors:
  // "transaction %x not found", "block %x not found", "block parent %x not
  // found", "tx %x failed: %v", "tracing failed: %v", the script's errors.
  support::Result<support::RawJson> TraceTransaction(const rpc::Context& ctx, common::Hash hash,
                                                     std::optional<TraceConfig> config);

  // Each replays every transaction of a block on its parent's state and
  // answers [{"result": trace}, ...] in block order, a trace being what
  // TraceTransaction answers. The size cap and a script's run time apply to
  // the whole block, the step limit to each transaction.
  // The block from its RLP: "could not decode block: %v".
  support::Result<support::RawJson> TraceBlock(const rpc::Context& ctx, common::hexutil::Bytes blob,
                                               std::optional<TraceConfig> config);
  // The block from the RLP held in a file: "could not read file: %v".
  support::Result<support::RawJson> TraceBlockFromFile(const rpc::Context& ctx, std::string file,
                                                       std::optional<TraceConfig> config);
  // "block #%d not found".
  support::Result<support::RawJson> TraceBlockByNumber(const rpc::Context& ctx, rpc::BlockNumber number,
                                                       std::optional<TraceConfig> config);
  // "block #%x not found".
  support::Result<support::RawJson> TraceBlockByHash(const rpc::Context& ctx, common::Hash hash,
                                                     std::optional<TraceConfig> config);

 private:
  support::Result<support::RawJson> TraceBlockAt(const rpc::Context& ctx, const core::types::Block& block,
                                                 const TraceConfig& cfg);
  // Runs msg on state under the struct logger or the call tracer and writes
  // the trace into w, whose text is out.
  support::Error TraceNative(const rpc::Context& ctx, TraceConfig cfg, const core::types::Message& msg,
                             const core::types::Header& header, core::state::StateDB& state,
                             support::JsonWriter& w, const std::string& out);
  // Runs msg on state under a fresh JavaScript tracer; its result's text.
  // Only called in a child process (RunInChild).
  support::Result<std::string> TraceScript(const std::string& script, const core::types::Message& msg,
                                           const core::types::Header& header, core::state::StateDB& state);
  // fn in a child process, killed past the request's script timeout.
  support::Result<support::RawJson> InChild(const std::optional<std::string>& timeout,
                                            const std::function<support::Result<std::string>()>& fn);

  std::shared_ptr<Backend> b_;
  std::shared_ptr<const ApiConfig> config_;
};

}  // namespace tarncore::internal::ethapi
