/*
 * Connects the operator's listener to the running node. MeterApplication comes first, since the
 * wrapper it returns is one of the sources StartOperatorEndpoint needs. That function turns the
 * sources into three callbacks: one refreshes gauges, one gathers and evaluates health, and one
 * passes a JSON-RPC message to the public server. The callbacks hold references into the node, so
 * the listener has to be destroyed before the node's parts are.
 */
#include "cmd/quillon/operator_endpoint.h"

#include <filesystem>

#include "obri/server/socket_server.h"
#include "ops/health.h"
#include "support/metrics.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/chain_keys.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/eth/backend.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/log/logger.h"

namespace cmd::quillon {

namespace metrics = support::metrics;
using Clock = std::chrono::steady_clock;

namespace {

// Adds up the sizes of the regular files below dir. Errors arrive through error codes, not
// exceptions, because the database may delete files during the walk: with files of 100 and 200
// bytes, the second gone before its size is read, the result is 100. A directory that cannot be
// opened gives 0, and an iteration error ends the walk with the sum so far.
uint64_t DirectoryBytes(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

// The gauges sampled at each scrape rather than kept up to date: reading
// them costs the pool's read lock and a walk of the database directory,
// nothing the chain's work waits for.
class Sampler {
 public:
  explicit Sampler(const OperatorSources& s) : s_(s) {}

  // Values are pushed into the gauges on each call. Where a source is absent, its gauges are not
  // touched and keep what they held before.
  void operator()() const {
    if (const auto& eth = s_.backend.Ethereum()) {
      const tarncore::core::TxPoolStats stats = eth->TxPool().Stats();
      pending_->Set(static_cast<int64_t>(stats.Pending));
      queued_->Set(static_cast<int64_t>(stats.Queued));
      locals_->Set(static_cast<int64_t>(stats.Locals));
      // The path and the memory property belong to the LevelDB store, so another kind of database
      // skips both gauges.
      if (const auto* ldb = dynamic_cast<const tarncore::ethdb::LDBDatabase*>(&eth->ChainDb())) {
        disk_->Set(static_cast<int64_t>(DirectoryBytes(ldb->Path())));
        if (auto mem = ldb->Property("leveldb.approximate-memory-usage")) {
          // The property is decimal text; strtoll yields 0 when it does not start with a number.
          memory_->Set(std::strtoll(mem->c_str(), nullptr, 10));
        }
      }
    }
    if (const auto* socket = dynamic_cast<const obri::server::SocketServer*>(&s_.obri)) {
      obri_conns_->Set(static_cast<int64_t>(socket->NumConnections()));
    }
  }

 private:
  const OperatorSources s_;
  // The gauges are registered when a Sampler is constructed, and copies of it share the same
  // pointers. Metrics must be enabled before that, as NodeCommand does.
  metrics::Gauge* const pending_ = metrics::NewRegisteredGauge("txpool/pending", "Transactions pending in the pool.");
  metrics::Gauge* const queued_ = metrics::NewRegisteredGauge("txpool/queued", "Transactions queued in the pool (nonce gap).");
  metrics::Gauge* const locals_ = metrics::NewRegisteredGauge("txpool/local", "Pooled transactions sent through this node.");
  metrics::Gauge* const disk_ =
      metrics::NewRegisteredGauge("eth/db/chaindata/disk_bytes", "Size of the chain database's files.");
  metrics::Gauge* const memory_ = metrics::NewRegisteredGauge(
      "eth/db/chaindata/memory_bytes", "The chain database's approximate memory use (tables and caches).");
  metrics::Gauge* const obri_conns_ = metrics::NewRegisteredGauge("obri/connections", "Open OBRI connections from Corvane.");
};

ops::HealthInputs GatherHealth(const OperatorSources& s, std::chrono::seconds max_age) {
  ops::HealthInputs in;
  // Read once, so both ages below are measured against the same instant.
  const auto now = Clock::now();
  in.max_block_age = max_age;
  in.since_start = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.started);
  // Stays unset while LastCommit has no value, which keeps "no commit yet" distinct from an age of
  // zero.
  if (auto last = s.app.LastCommit()) in.since_block = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last);
  if (const auto* socket = dynamic_cast<const obri::server::SocketServer*>(&s.obri)) {
    in.corvane_connections = socket->NumConnections();
  }
  if (const auto& eth = s.backend.Ethereum()) {
    // A read of the head pointer: what every request needs of the store.
    const std::string_view key = tarncore::core::headBlockKey;
    auto head = eth->ChainDb().Get({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
    // A missing key still means the store answered, so neither not-found error counts as a
    // database failure; other errors are reported by their text.
    if (!head && !support::Is(head.error(), tarncore::ethdb::ErrNotFound) &&
        !support::Is(head.error(), tarncore::ethdb::ErrLevelDBNotFound)) {
      in.db_error = head.error().Text();
    }
    const tarncore::core::TxPoolStats stats = eth->TxPool().Stats();
    in.pending = stats.Pending;
    in.queued = stats.Queued;
  }
  in.head = s.backend.Chain().CurrentBlock()->NumberU64();
  return in;
}

}  // namespace

std::unique_ptr<ops::MeteredApplication> MeterApplication(obri::types::Application& app,
                                                          const ethereum::Backend& backend) {
  auto head = [&chain = backend.Chain()]() -> std::optional<ops::HeadFigures> {
    // The block is fetched once, so number, time and gas used describe the same block even if the
    // head moves meanwhile.
    const auto block = chain.CurrentBlock();
    if (!block) return std::nullopt;
    return ops::HeadFigures{block->NumberU64(), block->Time().LowUint64(), block->GasUsed().LowUint64()};
  };
  auto metered = std::make_unique<ops::MeteredApplication>(app, std::move(head));
  // Called once here, before the wrapper is handed out to serve requests.
  metered->RecordHead();
  return metered;
}

std::unique_ptr<ops::Server> StartOperatorEndpoint(const tarncore::cmd::utils::Context& ctx, OperatorSources sources) {
  ops::ServerConfig config;
  config.addr = ctx.String("metrics.addr");
  config.port = static_cast<int>(ctx.Int("metrics.port"));
  // Zero and negative settings become one second: 0 gives 1, and 90 stays 90.
  const auto max_age = std::chrono::seconds(std::max<int64_t>(1, ctx.Int("health.maxblockage")));
  ops::Handlers handlers;
  handlers.sample = Sampler(sources);
  // Captures sources by value, since the parameter is gone once this function returns while the
  // callback lives on in the server.
  handlers.health = [sources, max_age] {
    ops::HealthAnswer a = ops::EvaluateHealth(GatherHealth(sources, max_age));
    return std::pair<int, std::string>(a.status, std::move(a.body));
  };
  // The reference binds to the server itself, not to the local sources, so it stays valid after
  // the return. NodeCommand passes its query server here, which limits the page to the same
  // modules as Query.
  handlers.rpc = [&rpc = sources.public_rpc](std::string_view message) {
    return rpc.ServeSingleRequest(message, tarncore::rpc::OptionMethodInvocation);
  };
  auto server = ops::Server::Start(config, std::move(handlers));
  if (!server) tarncore::cmd::utils::Fatalf("Could not start the metrics listener: %v", server.error());
  tarncore::log::Info("Metrics listener opened", "url", "http://" + (*server)->Addr());
  return std::move(*server);
}

}  // namespace cmd::quillon
