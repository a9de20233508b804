#include "load/tx_load.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "load/node_rpc.h"

namespace load {

using bench::Clock;

namespace {

std::string RawTxRequest(const tarncore::core::types::Transaction& tx) {
  return bench::HttpPost(bench::JsonRpcBody("eth_sendRawTransaction", "[\"" + Hex(tx.MarshalBinary()) + "\"]"));
}

}  // namespace

TxFigures RunTxLoad(const bench::Endpoint& ep, const tarncore::core::types::Transactions& txs,
                    const TxLoadOptions& options) {
  TxFigures f;
  const size_t n = txs.size();
  std::vector<std::string> requests;
  std::unordered_map<std::string, size_t> index;
  requests.reserve(n);
  index.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    requests.push_back(RawTxRequest(*txs[i]));
    index.emplace(txs[i]->Hash().Hex(), i);
  }
  NodeRpc watch_rpc(ep);
  auto first_block = watch_rpc.BlockNumber();
  if (!first_block) {
    f.error = first_block.error().Text();
    return f;
  }

  std::vector<Clock::time_point> sent_at(n), mined_at(n);
  std::atomic<size_t> mined{0};
  std::atomic<bool> stop{false};
  std::mutex error_mu;
  std::string error;
  auto fail = [&](std::string e) {
    std::lock_guard lock(error_mu);
    if (error.empty()) error = std::move(e);
    stop = true;
  };

  // The watcher: every new block's transactions, as soon as it is there.
  std::jthread watcher([&] {
    uint64_t seen = *first_block;
    auto last_progress = Clock::now();
    while (!stop && mined < n) {
      auto head = watch_rpc.BlockNumber();
      if (!head) return fail(head.error().Text());
      for (; seen < *head; ++seen) {
        auto hashes = watch_rpc.BlockTxHashes(seen + 1);
        if (!hashes) return fail(hashes.error().Text());
        const auto now = Clock::now();
        size_t ours = 0;
        for (const auto& h : *hashes) {
          if (auto it = index.find(h); it != index.end()) {
            mined_at[it->second] = now;
            ++ours;
          }
        }
        if (ours > 0) {
          mined += ours;
          ++f.blocks;
          last_progress = now;
        }
      }
      if (Clock::now() - last_progress > options.stall) {
        return fail("no transaction mined for " + std::to_string(options.stall.count()) + " s; " +
                    std::to_string(mined) + " of " + std::to_string(n) + " mined");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const auto start = Clock::now();
  size_t next = 0;
  std::vector<size_t> in_flight(options.connections);
  std::deque<size_t> again;  // refused for now: sent before the next ones
  bench::LoopHooks hooks;
  hooks.next = [&](size_t c) -> const std::string* {
    if (stop) return nullptr;
    if (!again.empty()) {
      // The refusal holds until the transaction it waits behind is in.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      in_flight[c] = again.front();
      again.pop_front();
      return &requests[in_flight[c]];
    }
    if (next >= n) return nullptr;
    while (next - mined >= options.window) {
      if (stop) return nullptr;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    in_flight[c] = next;
    sent_at[next] = Clock::now();
    return &requests[next++];
  };
  hooks.answer = [&](size_t c, std::string_view body, double) {
    if (body.find("\"result\"") != std::string_view::npos && body.find("\"error\"") == std::string_view::npos) {
      return true;
    }
    if (body.find("too many future transactions of the sender") != std::string_view::npos) {
      again.push_back(in_flight[c]);
      ++f.refused;
      return true;
    }
    const std::string& req = requests[in_flight[c]];
    fail("request " + req.substr(req.find("\r\n\r\n") + 4) + "\nanswer: " + std::string(body));
    return false;
  };
  if (!bench::RunLoop(ep.host, ep.port, options.connections, hooks) && !stop) fail("submission failed: connection lost");
  const double submit_s = std::chrono::duration<double>(Clock::now() - start).count();
  watcher.join();

  f.mined = mined;
  f.error = error;
  f.submitted_per_s = static_cast<double>(next) / submit_s;
  if (f.mined == n && n > 0) {
    Clock::time_point last = mined_at[0];
    std::vector<double> latency_ms(n);
    for (size_t i = 0; i < n; ++i) {
      last = std::max(last, mined_at[i]);
      latency_ms[i] = std::chrono::duration<double, std::milli>(mined_at[i] - sent_at[i]).count();
    }
    f.mined_per_s = static_cast<double>(n) / std::chrono::duration<double>(last - start).count();
    f.p50_ms = bench::Quantile(latency_ms, 0.50);
    f.p99_ms = bench::Quantile(latency_ms, 0.99);
  }
  return f;
}

}  // namespace load
