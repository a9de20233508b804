/*
 * Decides and delivers the blocks of a one-node chain from one producer thread. Run holds the
 * cycle: Connect dials the application and catches it up through Handshake, then each round takes
 * transactions from the mempool, builds a block with NextBlock, appends it to the log, sends it
 * with Deliver and records the result with Committed. A failed delivery ends the round of
 * connections and leads back to Connect; a failed log write or a mismatch with the log goes to
 * Fatal and ends the thread. The producer shares status_ and fatal_ with callers on other threads
 * under mu_, and cv_ wakes those waiting for a height.
 */
#include "corvane-dev/engine.h"

#include <filesystem>

#include "obri/types/convert.h"
#include "support/go_format.h"
#include "support/hex.h"

namespace corvane_dev {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds for block times; the pace of blocks uses the steady Clock instead, so a clock
// change does not disturb the intervals.
uint64_t NowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string HexUpper(std::span<const uint8_t> b) { return pellet::data::Bytes(b).String(); }

}  // namespace

// mempool_ is built from options_ and logger_, not from the moved-from parameters, which works
// only while both are declared before it in the class.
Engine::Engine(EngineOptions options, std::shared_ptr<cvlibs::log::Logger> logger)
    : options_(std::move(options)), logger_(std::move(logger)), mempool_(options_.mempool_size, options_.max_block_bytes, logger_) {
  status_.chain_id = options_.chain_id;
}

// The thread has to end here, in the body: mu_, cv_ and status_ are declared after producer_ and
// would be destroyed before its own destructor joined it.
Engine::~Engine() { Stop(); }

support::Error Engine::Start() {
  if (options_.max_block_bytes > kMaxBlockBytes) {
    return support::Errorf("max_block_bytes %d is above the limit of %d", options_.max_block_bytes, kMaxBlockBytes);
  }
  if (options_.max_block_txs > kMaxBlockBytes / 4) {
    return support::Errorf("max_block_txs %d is above the limit of %d", options_.max_block_txs, kMaxBlockBytes / 4);
  }
  std::error_code ec;
  // With an error_code this reports a failure by value instead of throwing; a directory that
  // already exists is no error.
  std::filesystem::create_directories(options_.data_dir, ec);
  if (ec) return support::Errorf("create data directory %s: %s", options_.data_dir, ec.message());
  auto log = BlockLog::Open((std::filesystem::path(options_.data_dir) / "blocks.log").string());
  if (!log) return log.error();
  // Set before the thread starts, since the producer reads log_ without a lock.
  log_ = std::move(*log);
  (void)logger_->Info("Opened the decided-block log", {"blocks", log_->last_height(), "dir", options_.data_dir});
  producer_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  return {};
}

void Engine::Stop() {
  // False before a successful Start and after an earlier Stop, so both cases return at once.
  if (!producer_.joinable()) return;
  producer_.request_stop();
  producer_.join();
  // Cleared after the join, when Run can no longer set it. Run also leaves the client in place
  // when it returns on a failed log write.
  mempool_.SetClient(nullptr);
  (void)logger_->Info("Stopped");
}

support::Result<obri::types::Result> Engine::BroadcastTx(const std::string& tx) { return mempool_.CheckTx(tx); }

std::vector<support::Result<obri::types::Result>> Engine::BroadcastTxs(std::span<const std::string> txs) {
  return mempool_.CheckTxs(txs);
}

Status Engine::status() const {
  // Read before mu_ is taken, so the count may belong to a slightly different moment than the
  // height.
  const size_t pending = mempool_.size();  // mu_ and the mempool's lock are never nested
  std::lock_guard lock(mu_);
  Status s = status_;
  s.mempool_size = pending;
  return s;
}

bool Engine::WaitForHeight(uint64_t height, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Returns at once when the height is already reached, and on timeout gives the predicate's last
  // value.
  return cv_.wait_for(lock, timeout, [&] { return status_.height >= height; });
}

support::Error Engine::fatal() const {
  std::lock_guard lock(mu_);
  return fatal_;
}

void Engine::Fatal(support::Error err) {
  (void)logger_->Error("Stopped producing blocks", {"err", err});
  std::lock_guard lock(mu_);
  fatal_ = std::move(err);
  cv_.notify_all();
}

// Each outer round is one set of connections, each inner round one block. A break drops the
// connections and starts over; a return ends the thread.
void Engine::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    Conns conns;
    if (!Connect(stop, conns)) return;
    auto next = Clock::now() + options_.block_interval;
    while (!stop.stop_requested()) {
      {
        // The predicate is constantly false, so notifications meant for WaitForHeight do not
        // shorten the interval; only the deadline or a stop ends it.
        std::unique_lock lock(mu_);
        (void)cv_.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) break;
      // Comes after the interval, so waiting transactions do not bring blocks closer together.
      if (options_.wait_for_txs && !mempool_.WaitForTxs(stop)) break;
      // Asked before Reap, so no block is decided on a mempool connection known to be lost.
      if (mempool_.ClientFailed()) {
        (void)logger_->Error("Lost the mempool connection to the application");
        break;
      }
      // Counted from before delivery: with an interval of 1000 ms and a delivery of 300 ms, the
      // next wait is about 700 ms.
      next = Clock::now() + options_.block_interval;

      Block block = NextBlock(mempool_.Reap(options_.max_block_txs, options_.max_block_bytes, max_block_gas_));
      // Decided: on disk before the application sees any of it.
      if (support::Error err = log_->Append(block)) {
        Fatal(err);
        return;
      }
      auto delivered = Deliver(*conns.consensus, block, false);
      if (!delivered) {
        // Nothing of this block counts until the application has committed
        // it: reconnect, and the handshake delivers it again.
        (void)logger_->Error("Delivering a block failed, connecting again", {"height", block.height, "err", delivered.error()});
        break;
      }
      // Only app_hash is moved out; the gas cap and the rejected count are still read below.
      Committed(block, std::move(delivered->app_hash));
      max_block_gas_ = delivered->max_block_gas;
      // The waiting transactions passed the check against the state before
      // this block. Only a block in which the application refused a
      // transaction shows that such checks go stale (a nonce taken twice, a
      // balance spent); then they are all checked again. Otherwise a stale
      // one is refused at its own delivery, and the check after that block
      // catches the others.
      mempool_.Update(block.txs, delivered->rejected > 0);
    }
    // Detaches the old connection before Connect dials anew, and outside mu_, so the two locks
    // stay unnested.
    mempool_.SetClient(nullptr);
    std::lock_guard lock(mu_);
    status_.connected = false;
  }
}

// The mempool gets its client only after Handshake succeeds, so new transactions are checked
// against the caught-up state.
bool Engine::Connect(std::stop_token stop, Conns& conns) {
  // The log line for failed dials appears at attempts 0, 20, 40; with a 500 ms pause that is about
  // every 10 s.
  for (int attempt = 0; !stop.stop_requested(); ++attempt) {
    support::Error dial_err;
    for (auto* slot : {&conns.consensus, &conns.mempool, &conns.query}) {
      auto client = obri::server::DialClient(options_.app_addr, options_.transport);
      if (!client) {
        dial_err = client.error();
        break;
      }
      *slot = std::move(*client);
    }
    if (!dial_err) {
      support::Error err = Handshake(conns);
      if (!err) {
        mempool_.SetClient(conns.mempool);
        return true;
      }
      // Handshake returns fatal and passing errors alike; fatal_ tells them apart, and only the
      // passing ones are tried again.
      if (this->fatal()) return false;
      (void)logger_->Error("Handshake with the application failed", {"err", err});
    } else if (attempt % 20 == 0) {
      (void)logger_->Info("Waiting for the application", {"addr", options_.app_addr, "err", dial_err});
    }
    // A partial set, say consensus dialed but mempool refused, is dropped whole before the pause.
    conns = Conns{};
    std::unique_lock lock(mu_);
    (void)cv_.wait_for(lock, stop, options_.reconnect_interval, [] { return false; });
  }
  return false;
}

// Compares the application's height with the log and replays the difference. With blocks 1 to 5
// logged and the application at 3, its hash is checked against block 4, block 4 is delivered and
// its hash checked against block 5, then block 5 is delivered.
support::Error Engine::Handshake(Conns& conns) {
  ::types::Request req;
  req.mutable_info();
  auto res = conns.query->Call(req);
  if (!res) return res.error();
  const obri::types::ResponseInfo info = obri::types::FromProto(res->info());
  (void)logger_->Info("Connected to the application",
                      {"data", info.Data, "height", info.LastBlockHeight, "app_hash", HexUpper(info.LastBlockAppHash)});
  const uint64_t app_height = info.LastBlockHeight;
  max_block_gas_ = info.MaxBlockGas > 0 ? static_cast<uint64_t>(info.MaxBlockGas) : 0;
  std::vector<uint8_t> app_hash = info.LastBlockAppHash;
  Block last;
  bool logged = true;  // whether `last` is a block of the log
  if (log_->last_height() == 0 || app_height > log_->last_height()) {
    if (log_->last_height() != 0) {
      Fatal(support::Errorf("the application is at height %d, beyond the last decided block %d", app_height,
                            log_->last_height()));
      return fatal();
    }
    // A fresh log: blocks continue from wherever the application is.
    last.height = app_height;
    // Keeps status_.block_hash at zero, rather than the hash of a Block that was never decided.
    logged = false;
  } else if (app_height + 1 < log_->first_height()) {
    // An application exactly one below the first logged block is fine: with a log from 10, height
    // 9 can replay 10, but height 8 would lack block 9.
    Fatal(support::Errorf("the application is at height %d but the decided-block log starts at %d", app_height,
                          log_->first_height()));
    return fatal();
  } else {
    // Block n of the log holds the hash the application gave after block
    // n-1; an application that answers otherwise now is not the one the log
    // was decided with (its state was changed, or it is not deterministic).
    auto matches_log = [&](uint64_t n, const std::vector<uint8_t>& got) {
      // No record to compare with, as after the last logged block, whose successor is not decided
      // yet.
      if (n < log_->first_height() || n > log_->last_height()) return true;
      auto next = log_->Read(n);
      if (!next) {
        Fatal(next.error());
        return false;
      }
      if (next->app_hash == got) return true;
      Fatal(support::Errorf("the application's hash after block %d is %s, but the decided block %d records %s", n - 1,
                            HexUpper(got), n, HexUpper(next->app_hash)));
      return false;
    };
    if (!matches_log(app_height + 1, app_hash)) return fatal();
    for (uint64_t h = app_height + 1; h <= log_->last_height(); ++h) {
      auto block = log_->Read(h);
      if (!block) {
        Fatal(block.error());
        return fatal();
      }
      auto delivered = Deliver(*conns.consensus, *block, true);
      // Not fatal: Connect tries again, and the next Info gives the height from which the replay
      // resumes.
      if (!delivered) return delivered.error();
      if (!matches_log(h + 1, delivered->app_hash)) return fatal();
      app_hash = std::move(delivered->app_hash);
      max_block_gas_ = delivered->max_block_gas;
      Committed(*block, app_hash);
    }
    // Read again because the loop above runs zero times when the application is already up to
    // date.
    auto block = log_->Read(log_->last_height());
    if (!block) {
      Fatal(block.error());
      return fatal();
    }
    last = std::move(*block);
  }
  std::lock_guard lock(mu_);
  status_.connected = true;
  status_.height = last.height;
  status_.block_hash = logged ? last.ComputeHash() : Hash{};
  status_.block_time = last.time;
  status_.app_hash = app_hash;
  cv_.notify_all();
  return {};
}

// Links the block to the last committed one through status_. If that block has time 100, a clock
// at 97 or 100 gives 101, and a clock at 105 gives 105.
Block Engine::NextBlock(std::vector<std::string> txs) const {
  std::lock_guard lock(mu_);
  Block b;
  b.chain_id = options_.chain_id;
  b.height = status_.height + 1;
  // Whole seconds that strictly increase, even when blocks come faster than
  // one a second or the clock steps back.
  b.time = std::max(NowSeconds(), status_.block_time + 1);
  b.last_block_hash = status_.block_hash;
  b.app_hash = status_.app_hash;
  b.txs = std::move(txs);
  return b;
}

// Requests and answers share their indexes. For two transactions the batch has five entries:
// BeginBlock at 0, DeliverTx at 1 and 2, EndBlock at 3, Commit at 4.
support::Result<Engine::Delivered> Engine::Deliver(obri::server::Client& consensus, const Block& block, bool replay) {
  const Hash hash = block.ComputeHash();
  std::vector<::types::Request> batch(block.txs.size() + 3);
  auto* begin = batch[0].mutable_begin_block();
  begin->set_hash(reinterpret_cast<const char*>(hash.data()), hash.size());
  obri::types::ToProto(block.Header(), begin->mutable_header());
  for (size_t i = 0; i < block.txs.size(); ++i) batch[i + 1].mutable_deliver_tx()->set_tx(block.txs[i]);
  batch[block.txs.size() + 1].mutable_end_block()->set_height(block.height);
  batch[block.txs.size() + 2].mutable_commit();

  auto res = consensus.Call(batch);
  if (!res) return support::Fail(res.error());
  size_t rejected = 0;
  // A refused transaction stays in the block and does not fail the delivery; it is only counted,
  // for the re-check in Run.
  for (size_t i = 0; i < block.txs.size(); ++i) {
    const auto& answer = (*res)[i + 1].deliver_tx();
    if (answer.code() != ::types::OK) {
      ++rejected;
      (void)logger_->Debug("DeliverTx rejected",
                           {"height", block.height, "index", i, "code",
                            obri::types::CodeString(static_cast<obri::types::CodeType>(answer.code())), "log",
                            answer.log()});
    }
  }
  const obri::types::Result commit = obri::types::ResultOf(res->back().commit());
  if (commit.IsErr()) {
    // Whatever hash came with it, the application has not committed.
    return support::Fail(support::Errorf("the application's Commit of block %d failed: %s %s", block.height,
                                         obri::types::CodeString(commit.Code), commit.Log));
  }
  (void)logger_->Info(replay ? "Replayed decided block" : "Committed block",
                      {"height", block.height, "txs", block.txs.size(), "rejected", rejected, "hash",
                       HexUpper(hash), "app_hash", commit.Data.String()});
  const int64_t max_gas = (*res)[block.txs.size() + 1].end_block().max_block_gas();
  return Delivered{commit.Data.bytes(), rejected, max_gas > 0 ? static_cast<uint64_t>(max_gas) : 0};
}

// All four fields change under one lock, so status() and NextBlock see the height, time and hashes
// of the same block.
void Engine::Committed(const Block& block, std::vector<uint8_t> app_hash) {
  std::lock_guard lock(mu_);
  status_.height = block.height;
  status_.block_hash = block.ComputeHash();
  status_.block_time = block.time;
  status_.app_hash = std::move(app_hash);
  cv_.notify_all();
}

}  // namespace corvane_dev
