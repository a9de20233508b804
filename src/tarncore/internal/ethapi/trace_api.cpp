/*
 * Re-executes transactions with a tracer attached to the EVM and returns the tracer's output as
 * raw JSON. The block entry points differ only in how they find the block and meet in
 * TraceBlockAt, which replays its transactions in turn on the parent's state; TraceTransaction
 * prepares the state for just one. Both then choose by configuration: the struct logger and call
 * tracer run in this process through TraceNative, and a script runs through TraceScript inside a
 * child process. Native traces are written into one growing text, whose length is checked against
 * the size cap during the run. After an error that text may be unfinished JSON, so callers drop
 * it.
 */
#include "tarncore/internal/ethapi/trace_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/call_tracer.h"
#include "tarncore/internal/ethapi/js_tracer.h"
#include "tarncore/internal/ethapi/tx_env.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::internal::ethapi {

namespace vm = core::vm;

// Null counts as success and leaves out untouched. The fields are read into a local value that
// replaces out only when all of them parse, so an error never leaves it half filled.
support::Error FromJson(const support::JsonValue& v, TraceConfig& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return support::JsonTypeError(v, "ethapi.TraceConfig");
  TraceConfig c;
  support::Error err;
  // The first error sticks and turns later reads into no-ops, so the caller gets the earliest
  // failure in the order below. A missing key keeps the field's default, and unknown keys are
  // ignored.
  auto read = [&](std::string_view key, auto& target) {
    if (err) return;
    if (const auto* f = v.Find(key, /*fold_case=*/true)) err = support::FromJson(*f, target);
  };
  read("disableStorage", c.log.DisableStorage);
  read("disableMemory", c.log.DisableMemory);
  read("disableStack", c.log.DisableStack);
  read("fullStorage", c.log.FullStorage);
  read("limit", c.log.Limit);
  read("tracer", c.tracer);
  read("timeout", c.timeout);
  if (err) return err;
  out = std::move(c);
  return {};
}

void PrivateTraceAPI::RpcMethods(rpc::MethodTable<PrivateTraceAPI>& t) {
  t.Method("TraceTransaction", &PrivateTraceAPI::TraceTransaction)
      .Method("TraceBlock", &PrivateTraceAPI::TraceBlock)
      .Method("TraceBlockFromFile", &PrivateTraceAPI::TraceBlockFromFile)
      .Method("TraceBlockByNumber", &PrivateTraceAPI::TraceBlockByNumber)
      .Method("TraceBlockByHash", &PrivateTraceAPI::TraceBlockByHash);
}

namespace {

// The whole file, when it holds at most max_bytes.
support::Result<std::vector<uint8_t>> ReadFileCapped(const std::string& path, size_t max_bytes) {
  // Non-blocking, so that naming a FIFO does not hang the request.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return support::Fail(support::Errorf("open %s: %s", path, std::strerror(errno)));
  struct stat st {};
  std::vector<uint8_t> data;
  // Failures are recorded here instead of returned, so that every path after the open reaches the
  // close below.
  support::Error err;
  // Examines the open descriptor, not the path, so the type and size belong to the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    err = support::Errorf("stat %s: %s", path, std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    // Directories, FIFOs and devices end here, since their reported size does not tell how much a
    // read would deliver.
    err = support::Errorf("read %s: not a regular file", path);
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    err = support::Errorf("read %s: larger than %d bytes", path, max_bytes);
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full. An
    // interrupted read is retried, and 0 means that the file ended before the size seen above. A
    // file that grows meanwhile is cut at that size, which keeps the cap.
    for (size_t off = 0; off < data.size();) {
      const ssize_t n = ::read(fd, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = support::Errorf("read %s: %s", path, n < 0 ? std::strerror(errno) : "file shrank while read");
        break;
      }
      off += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (err) return support::Fail(err);
  return data;
}

// No tracer means the struct logger and "callTracer" the built-in call tree; any other text is
// taken as JavaScript source. TraceNative relies on callers having asked this first.
bool IsScript(const TraceConfig& cfg) { return cfg.tracer && *cfg.tracer != "callTracer"; }

// The message of each transaction of block, under the block's signing rules.
support::Result<core::types::Message> TxMessage(const params::ChainConfig& config, const core::types::Block& block,
                                                const core::types::Transaction& tx) {
  // The sender is not stored in a transaction but recovered from its signature, and the rules for
  // that depend on the block's height, hence a signer made from its header.
  auto [msg, err] = core::types::AsMessage(tx, core::types::MakeSigner(config, block.header()));
  if (err) return support::Fail(support::Errorf("tracing failed: %v", err));
  return std::move(msg);
}

}  // namespace

support::Result<support::RawJson> PrivateTraceAPI::InChild(const std::optional<std::string>& timeout_text,
                                                           const std::function<support::Result<std::string>()>& fn) {
  std::chrono::nanoseconds timeout = config_->tracer_timeout;
  if (timeout_text) {
    auto parsed = ParseDuration(*timeout_text);
    if (!parsed) return support::Fail(parsed.error());
    // Only a requested timeout is cut to the maximum: with a maximum of 10s, a request for 30s
    // gets 10s and one for 3s keeps 3s. The configured default is used as it is.
    timeout = std::min<std::chrono::nanoseconds>(*parsed, config_->tracer_max_timeout);
  }
  // The child can be killed at the deadline wherever the script is; it
  // works on its own copy of the state.
  auto answer =
      RunInChild(fn, std::chrono::duration_cast<std::chrono::milliseconds>(timeout), config_->trace_max_bytes);
  // The answer is already JSON text made by the tracer, so it is passed on raw instead of being
  // parsed and written again.
  if (!answer) return support::Fail(answer.error());
  return support::RawJson{std::move(*answer)};
}

support::Result<std::string> PrivateTraceAPI::TraceScript(const std::string& script, const core::types::Message& msg,
                                                          const core::types::Header& header,
                                                          core::state::StateDB& state) {
  auto tracer = JSTracer::New(script, state, config_->tracer_max_memory);
  if (!tracer) return support::Fail(tracer.error());
  vm::Config vm_config;
  vm_config.Debug = true;
  // The EVM gets a plain pointer while the tracer stays owned by the local above, which is
  // declared first and so outlives the EVM.
  vm_config.Tracer = tracer->get();
  auto context = core::NewEVMContext(msg, header, &b_->ChainContext(), std::nullopt);
  vm::EVM evm(std::move(context), state, b_->ChainConfig(), vm_config);
  core::GasPool gp;
  // Holds exactly the message's own gas, so buying gas cannot fail because of what other
  // transactions of the block used.
  gp.AddGas(msg.Gas());
  auto res = core::ApplyMessage(evm, msg, gp);
  // Only a message that could not be applied at all is an error. A revert or running out of gas
  // inside the EVM is a normal outcome, and the script still gives its result.
  if (res.err) return support::Fail(support::Errorf("tracing failed: %v", res.err));
  return (*tracer)->GetResult();
}

// Takes cfg by value because the step limit is adjusted below. In a block replay, w and out carry
// on from the traces already written.
support::Error PrivateTraceAPI::TraceNative(const rpc::Context& ctx, TraceConfig cfg, const core::types::Message& msg,
                                            const core::types::Header& header, core::state::StateDB& state,
                                            support::JsonWriter& w, const std::string& out) {
  // Any tracer name counts as the call tracer here, so scripts must have been sent to TraceScript
  // before.
  const bool call_tracer = cfg.tracer.has_value();
  std::optional<vm::StructLogger> logger;
  std::optional<CallTracer> calls;
  bool too_big = false;
  std::unique_ptr<vm::EVM> evm;
  if (call_tracer) {
    // The outermost frame is filled in from the message; Finish adds the gas used, the output and
    // the error once the run is over.
    CallFrame top;
    top.type = msg.To() ? "CALL" : "CREATE";
    top.from = msg.From();
    // A creation has no recipient, so the address of the new contract is derived from sender and
    // nonce.
    top.to = msg.To() ? *msg.To() : crypto::CreateAddress(msg.From(), msg.Nonce());
    top.value = support::Uint256::FromBigEndian(msg.Value().Bytes());
    // The frame's gas field has 64 bits, so a larger amount is shown as the maximum instead of
    // being cut to its low bits.
    top.gas = msg.Gas().IsUint64() ? msg.Gas().Uint64() : UINT64_MAX;
    top.input = msg.Data();
    calls.emplace(std::move(top));
  } else {
    // A limit that is missing, zero, negative or too large becomes the configured one. With 1000
    // configured, 0 and 5000 both give 1000, while 200 stays 200.
    if (cfg.log.Limit <= 0 || cfg.log.Limit > config_->trace_step_limit) cfg.log.Limit = config_->trace_step_limit;
    // Records are written into the answer as they are made, so a trace
    // holds one record in memory at a time; past the size cap the run stops.
    w.BeginObject();
    w.Key("structLogs").BeginArray();
    // evm is captured by reference and still null at this point; it is assigned before
    // ApplyMessage can produce the first record.
    logger.emplace(cfg.log, [&](const vm::StructLog& log) {
      // Records may still arrive between Cancel and the actual stop, and they must not make the
      // text grow further.
      if (too_big) return;
      w.Raw(log.MarshalJSON());
      // out is the text of the whole answer, so in a block replay the traces of earlier
      // transactions count towards the cap too.
      if (out.size() > config_->trace_max_bytes) {
        too_big = true;
        evm->Cancel();
      }
    });
  }
  vm::Config vm_config;
  vm_config.Debug = true;
  vm_config.Tracer = call_tracer ? static_cast<vm::Tracer*>(&*calls) : &*logger;
  auto context = core::NewEVMContext(msg, header, &b_->ChainContext(), std::nullopt);
  evm = std::make_unique<vm::EVM>(std::move(context), state, b_->ChainConfig(), vm_config);
  // Must come after evm is assigned: if the stop was already requested, the callback runs right in
  // this constructor. Being declared later, it is also destroyed before evm, so it cannot fire on
  // a dead one.
  std::stop_callback on_cancel(ctx.stop_token(), [&] { evm->Cancel(); });

  core::GasPool gp;
  gp.AddGas(msg.Gas());
  auto res = core::ApplyMessage(*evm, msg, gp);
  // Both ways of cancelling are checked before the result, because a cancelled run can look like
  // one that ended normally and its trace would be incomplete.
  if (too_big) return support::Errorf("tracing failed: trace larger than %d bytes", config_->trace_max_bytes);
  if (ctx.stop_token().stop_requested()) return support::Error::New("context canceled");
  if (res.err) return support::Errorf("tracing failed: %v", res.err);
  const uint64_t gas_used = res.used_gas.IsUint64() ? res.used_gas.Uint64() : UINT64_MAX;
  if (call_tracer) {
    ToJson(w, calls->Finish(gas_used, std::move(res.ret), res.vm_err));
  } else {
    // Closes the array and object opened before the run. An EVM failure is part of the answer, as
    // "failed": true, and not an error of the request.
    w.EndArray();
    w.Key("gas").Uint(gas_used);
    w.Key("failed").Bool(static_cast<bool>(res.vm_err));
    w.Key("returnValue").String(support::HexEncode(res.ret));
    w.EndObject();
  }
  // The check in the logger does not see the closing fields, and the call tracer writes its whole
  // tree only at the end, so the final length is tested once more.
  if (out.size() > config_->trace_max_bytes) {
    return support::Errorf("tracing failed: trace larger than %d bytes", config_->trace_max_bytes);
  }
  return {};
}

support::Result<support::RawJson> PrivateTraceAPI::TraceTransaction(const rpc::Context& ctx, common::Hash hash,
                                                                    std::optional<TraceConfig> config) {
  const TraceConfig cfg = config.value_or(TraceConfig{});
  auto found = core::GetTransaction(b_->ChainDb(), hash);
  if (!found.tx) return support::Fail(support::Errorf("transaction %x not found", hash));
  // Yields the block and the state on which this transaction ran, with the transactions before it
  // in the block already applied.
  auto env = ComputeTxEnv(ctx, *b_, found.block_hash, found.index);
  if (!env) return support::Fail(env.error());
  auto msg = TxMessage(b_->ChainConfig(), *env->block, *found.tx);
  if (!msg) return support::Fail(msg.error());
  const auto& header = env->block->header();
  // Tells the state which transaction runs next, so that logs it emits are filed under this hash
  // and index.
  env->state->Prepare(hash, found.block_hash, static_cast<int>(found.index));

  // The lambda may capture locals by reference because InChild returns only after the child has
  // answered or failed.
  if (IsScript(cfg)) return InChild(cfg.timeout, [&] { return TraceScript(*cfg.tracer, *msg, header, *env->state); });
  std::string out;
  support::JsonWriter w(out);
  if (auto err = TraceNative(ctx, cfg, *msg, header, *env->state, w, out)) return support::Fail(err);
  return support::RawJson{std::move(out)};
}

support::Result<support::RawJson> PrivateTraceAPI::TraceBlockAt(const rpc::Context& ctx,
                                                                const core::types::Block& block,
                                                                const TraceConfig& cfg) {
  // Fetched once for the block: each transaction must see the changes of those before it, so the
  // state is carried along and not loaded again.
  auto state = ParentState(ctx, *b_, block);
  if (!state) return support::Fail(state.error());
  const auto& config = b_->ChainConfig();
  const auto& header = block.header();
  // Tells IntermediateRoot, called after each transaction, whether to delete accounts left empty,
  // as the EIP-158 rules demand. Wrong here, later transactions would run on a different state
  // than they did in the chain.
  const bool eip158 = config.IsEIP158(header.Number);
  const common::Hash block_hash = block.Hash();
  // Runs every transaction in turn on the one state; trace(msg) writes the
  // trace of one.
  auto replay = [&](support::JsonWriter& w, const std::string& out,
                    const std::function<support::Error(const core::types::Message&)>& trace) -> support::Error {
    w.BeginArray();
    const auto& txs = block.Transactions();
    for (size_t i = 0; i < txs.size(); ++i) {
      auto msg = TxMessage(config, block, *txs[i]);
      if (!msg) return msg.error();
      (*state)->Prepare(txs[i]->Hash(), block_hash, static_cast<int>(i));
      // The callback has to write exactly one JSON value, which becomes that of "result". On its
      // error the array stays open, and the callers below discard the text.
      w.BeginObject().Key("result");
      if (auto err = trace(*msg)) return err;
      w.EndObject();
      (*state)->IntermediateRoot(eip158);
      // Also covers script results, which are appended as whole texts without passing through
      // TraceNative's checks.
      if (out.size() > config_->trace_max_bytes) {
        return support::Errorf("tracing failed: trace larger than %d bytes", config_->trace_max_bytes);
      }
    }
    w.EndArray();
    return {};
  };

  if (IsScript(cfg)) {
    // The whole replay runs in one child, so a single timeout covers all transactions. The text is
    // built there as well and comes back as the function's result.
    return InChild(cfg.timeout, [&]() -> support::Result<std::string> {
      std::string out;
      support::JsonWriter w(out);
      auto err = replay(w, out, [&](const core::types::Message& msg) -> support::Error {
        // Every transaction gets a fresh tracer, so a script cannot carry values from one to the
        // next, while the state does carry over.
        auto result = TraceScript(*cfg.tracer, msg, header, **state);
        if (!result) return result.error();
        w.Raw(*result);
        return {};
      });
      if (err) return support::Fail(err);
      return out;
    });
  }
  std::string out;
  support::JsonWriter w(out);
  // Runs in this process with no time limit of its own; the step limit, the size cap and the
  // request's cancellation bound it.
  auto err = replay(w, out, [&](const core::types::Message& msg) {
    return TraceNative(ctx, cfg, msg, header, **state, w, out);
  });
  if (err) return support::Fail(err);
  return support::RawJson{std::move(out)};
}

support::Result<support::RawJson> PrivateTraceAPI::TraceBlock(const rpc::Context& ctx, common::hexutil::Bytes blob,
                                                              std::optional<TraceConfig> config) {
  core::types::Block block;
  // The decoded block is used directly and not looked up by hash, so it need not be part of the
  // chain; what has to be available is its parent's state.
  if (auto err = rlp::DecodeBytes(blob.value, block)) {
    return support::Fail(support::Errorf("could not decode block: %v", err));
  }
  return TraceBlockAt(ctx, block, config.value_or(TraceConfig{}));
}

support::Result<support::RawJson> PrivateTraceAPI::TraceBlockFromFile(const rpc::Context& ctx, std::string file,
                                                                      std::optional<TraceConfig> config) {
  // The file holds the RLP bytes themselves, not hex text. Its size is capped before anything is
  // read, and a decoding error is reported by TraceBlock.
  auto blob = ReadFileCapped(file, config_->trace_block_file_max_bytes);
  if (!blob) return support::Fail(support::Errorf("could not read file: %v", blob.error()));
  return TraceBlock(ctx, common::hexutil::Bytes{std::move(*blob)}, std::move(config));
}

support::Result<support::RawJson> PrivateTraceAPI::TraceBlockByNumber(const rpc::Context& ctx,
                                                                      rpc::BlockNumber number,
                                                                      std::optional<TraceConfig> config) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  // A lookup can succeed and still find nothing, so the null block is caught here, before it is
  // dereferenced.
  if (!*block) return support::Fail(support::Errorf("block #%d not found", number.Int64()));
  return TraceBlockAt(ctx, **block, config.value_or(TraceConfig{}));
}

support::Result<support::RawJson> PrivateTraceAPI::TraceBlockByHash(const rpc::Context& ctx, common::Hash hash,
                                                                    std::optional<TraceConfig> config) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  // As with a lookup by number, an unknown hash arrives as a null block and not as an error.
  if (!*block) return support::Fail(support::Errorf("block #%x not found", hash));
  return TraceBlockAt(ctx, **block, config.value_or(TraceConfig{}));
}

}  // namespace tarncore::internal::ethapi
