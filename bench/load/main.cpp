// quillon-load: measures a running node the way a user's load would reach
// it, over its HTTP JSON-RPC endpoint, and prints a table with the goals
// beside the figures:
//   - value transfers signed ahead, from 1 sender and from 16 senders;
//   - ERC-20 token transfers, the same way;
//   - a read mix (eth_getBalance, eth_blockNumber, eth_call) over 8 connections;
//   - eth_blockNumber alone over 8 connections;
//   - on request only (--only steady): transfers at a steady rate for a
//     long time, for watching the node's memory (scripts/soak.sh).
// The key given must hold value on the node's chain (the development key of
// `make dev` does). The 16 senders are keys derived from a fixed text, funded
// by that key at the start of the run.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>
#include <string>

#include "http_load.h"
#include "load/node_rpc.h"
#include "load/read_load.h"
#include "load/token_code.h"
#include "load/tx_load.h"
#include "support/hex.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace load {
namespace {

using support::BigInt;
using tarncore::common::Address;
using tarncore::core::types::Transactions;
using tarncore::crypto::PrivateKey;

// Settings of one run. Main binds each field to a command line flag, and the values here are the
// defaults its help shows.
struct Options {
  std::string rpc = "http://127.0.0.1:8545";
  std::string key = "8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a";  // make dev's public key
  uint64_t chain_id = 0;  // 0: the node's eth_chainId
  size_t transfers = 20000;
  size_t token_transfers = 10000;
  double read_seconds = 10;
  size_t connections = 8;
  size_t window = 4000;
  uint64_t gas_price_gwei = 18;  // a dynamic fee transaction's fee cap
  uint64_t tip_gwei = 1;         // and its tip
  // When empty, everything runs except transfers4 and steady, which have to be named.
  std::vector<std::string> only;
  // The steady workload: transfers at this rate for this long.
  double steady_rate = 1000;
  double steady_seconds = 600;
  // Recipients of the transfers: 0 gives every transfer a new account (the
  // state grows by one account per transfer); N cycles through N fixed ones.
  uint64_t recipients = 0;
};

// How many accounts FundSenders creates. Transfers may use only the first few of them; the token
// workload with several senders uses them all.
constexpr size_t kSenders = 16;

// One line of the table.
struct Row {
  std::string workload;
  double figure = 0;
  std::string unit;
  double goal = 0;
  double p50_ms = 0, p99_ms = 0;
  double p99_goal_ms = 0;  // 0: none
  std::string note;
  // When not empty the row counts as failed: the table shows no figures for it and the process
  // exits with 1.
  std::string error;
};

Row NewRow(std::string workload, std::string unit, double goal) {
  Row row;
  row.workload = std::move(workload);
  row.unit = std::move(unit);
  row.goal = goal;
  return row;
}

// A key with its address and the nonce its next transaction will carry. The nonce is counted here,
// so thousands of transactions can be signed ahead without asking the node.
struct Account {
  PrivateKey key;
  Address address;
  uint64_t nonce = 0;
};

// Runs the workloads against one node and keeps what they share: the main account, the funded
// senders and the deployed token. Setup has to succeed first, because Sign needs the signer, the
// fee type and the prices it sets. Senders and token are created by the first workload that needs
// them and reused by later ones. The main account's nonce is read from the node only in Setup and
// runs on through all workloads, so transactions have to reach the node without gaps in their
// nonces.
class Kit {
 public:
  Kit(const Options& o, bench::Endpoint ep) : o_(o), ep_(std::move(ep)), rpc_(ep_) {}

  support::Error Setup() {
    auto key = tarncore::crypto::HexToECDSA(o_.key);
    if (!key) return key.error();
    uint64_t chain_id = o_.chain_id;
    if (chain_id == 0) {
      auto asked = rpc_.CallQuantity("eth_chainId", "[]");
      if (!asked) return asked.error();
      chain_id = *asked;
    }
    // A chain whose blocks carry a base fee (London) gets what wallets
    // send there: dynamic fee transactions. Others get legacy ones.
    auto latest = rpc_.Call("eth_getBlockByNumber", "[\"latest\",false]");
    if (!latest) return latest.error();
    dynamic_fee_ = latest->Find("baseFeePerGas") != nullptr;
    chain_id_ = BigInt::FromUint64(chain_id);
    signer_ = dynamic_fee_ ? tarncore::core::types::NewLondonSigner(chain_id_)
                           : tarncore::core::types::NewEIP155Signer(chain_id_);
    // Gwei to wei: the default 18 becomes 18,000,000,000.
    gas_price_ = BigInt::FromUint64(o_.gas_price_gwei) * BigInt(1'000'000'000);
    tip_ = BigInt::FromUint64(o_.tip_gwei) * BigInt(1'000'000'000);
    std::fprintf(stderr, "sending %s transactions\n", dynamic_fee_ ? "dynamic fee (type 2)" : "legacy");
    // The nonce 0 is only a placeholder until RefreshNonce asks the node.
    main_ = {*key, tarncore::crypto::PubkeyToAddress(key->pub), 0};
    if (auto err = RefreshNonce(main_); err) return err;
    // A node just started forwards nothing until it has found Corvane's
    // endpoint, which it looks for every 3 s: one transfer mined before any
    // workload keeps that wait out of the figures.
    auto tx = Sign(main_, NextRecipient(), BigInt(1), 21000);
    if (!tx) return tx.error();
    return SendAndWait({*tx});
  }

  Row Transfers(size_t senders) {
    Row row = NewRow(senders == 1 ? "transfers, 1 sender" : "transfers, " + std::to_string(senders) + " senders",
                     "tx/s", senders == 1 ? 5000.0 : 8000.0);
    std::vector<Account*> from = {&main_};
    if (senders > 1) {
      if (auto err = FundSenders(); err) return Failed(row, err);
      from = SenderPointers();
      // Keeps the first accounts only, so a run with 4 senders uses 4 of the 16 funded ones.
      from.resize(std::min(from.size(), senders));
    }
    // Everything is signed before Measure starts, so the cost of signing stays out of the figures.
    Transactions txs;
    for (size_t i = 0; i < o_.transfers; ++i) {
      // Senders take turns: with 16 of them, transaction 16 is again from sender 0 and carries its
      // next nonce. Each sender's transactions are therefore in nonce order within txs.
      Account& a = *from[i % from.size()];
      auto tx = Sign(a, NextRecipient(), BigInt(1), 21000);
      if (!tx) return Failed(row, tx.error());
      txs.push_back(*tx);
    }
    return Measure(row, txs);
  }

  Row TokenTransfers(size_t senders) {
    Row row = NewRow(senders == 1 ? "ERC-20 transfers, 1 sender" : "ERC-20 transfers, 16 senders", "tx/s", 3000.0);
    // The order matters: the token must exist before it can be handed out, and the senders need
    // addresses before they can receive any. All of this is mined before the measured transfers
    // are signed.
    if (auto err = DeployToken(); err) return Failed(row, err);
    std::vector<Account*> from = {&main_};
    if (senders > 1) {
      if (auto err = FundSenders(); err) return Failed(row, err);
      if (auto err = GiveSendersTokens(); err) return Failed(row, err);
      from = SenderPointers();
    }
    Transactions txs;
    for (size_t i = 0; i < o_.token_transfers; ++i) {
      auto tx = TokenTransfer(*from[i % from.size()], NextRecipient(), 1);
      if (!tx) return Failed(row, tx.error());
      txs.push_back(*tx);
    }
    return Measure(row, txs);
  }

  Row Reads() {
    Row row = NewRow("reads: getBalance, blockNumber, call", "req/s", 30000.0);
    row.p99_goal_ms = 2.0;
    // eth_call below needs a contract to query, so this workload deploys the token if no earlier
    // one did.
    if (auto err = DeployToken(); err) return Failed(row, err);
    // Call data for the token's balance query: the function selector, then the main address as one
    // ABI word.
    const std::string balance_of = "0x" + std::string(kBalanceOfSelector) + AbiWord(main_.address);
    return MeasureReads(row, {bench::JsonRpcBody("eth_getBalance", "[\"" + main_.address.Hex() + "\",\"latest\"]"),
                              bench::JsonRpcBody("eth_blockNumber", "[]"),
                              bench::JsonRpcBody("eth_call", "[{\"to\":\"" + token_->Hex() + "\",\"data\":\"" +
                                                                 balance_of + "\"},\"latest\"]")});
  }

  // Transfers from the main key signed as they are sent, paced to a steady
  // rate; no latencies (the watcher is not run), only the rate reached.
  Row Steady() {
    Row row = NewRow("steady transfers", "tx/s", o_.steady_rate);
    const size_t conns = 4;
    // One slot per connection, since RunLoop needs the request to stay valid until its answer
    // arrives. The vector is never resized, so the pointers handed out hold.
    std::vector<std::string> requests(conns);
    const auto start = bench::Clock::now();
    const auto end = start + std::chrono::milliseconds(static_cast<int64_t>(o_.steady_seconds * 1000));
    size_t sent = 0, last_report = 0, refused = 0;
    // Transfers the pool refused for now: their connections overtook an
    // earlier nonce by more than the sender's queue holds. Sent again first.
    std::deque<std::string> again;
    bench::LoopHooks hooks;
    hooks.next = [&](size_t c) -> const std::string* {
      // RunLoop calls next on the same connection right after answer, so a refused transfer goes
      // out again at once. It neither waits for a due time nor checks the end time, and it is not
      // counted in sent a second time.
      if (!again.empty()) {
        requests[c] = std::move(again.front());
        again.pop_front();
        return &requests[c];
      }
      // The due time follows from the count, not from the previous send, so delays do not add up.
      // At 1000 per second, the transfer with sent = 2500 is due 2.5 s after the start; if that is
      // already past, the sleep returns at once and the loop catches up.
      const auto due = start + std::chrono::microseconds(static_cast<int64_t>(sent * 1e6 / o_.steady_rate));
      if (due >= end || !row.error.empty()) return nullptr;
      // This blocks the one thread that also reads the answers, so those arriving meanwhile are
      // handled after the sleep.
      std::this_thread::sleep_until(due);
      auto tx = Sign(main_, NextRecipient(), BigInt(1), 21000);
      if (!tx) {
        row.error = tx.error().Text();
        return nullptr;
      }
      requests[c] =
          bench::HttpPost(bench::JsonRpcBody("eth_sendRawTransaction", "[\"" + Hex((*tx)->MarshalBinary()) + "\"]"));
      // Reports progress about every 10 seconds' worth of transfers: every 10,000 at the default
      // rate.
      if (++sent - last_report >= static_cast<size_t>(o_.steady_rate * 10)) {
        last_report = sent;
        std::fprintf(stderr, "  %zu sent\n", sent);
      }
      return &requests[c];
    };
    hooks.answer = [&](size_t c, std::string_view body, double) {
      // A plain text search is enough, as a successful answer holds only a transaction hash and no
      // "error" member.
      if (body.find("\"error\"") == std::string_view::npos) return true;
      if (body.find("too many future transactions of the sender") != std::string_view::npos) {
        ++refused;
        // Has to be a copy, because next reuses this connection's slot.
        again.push_back(requests[c]);
        return true;
      }
      row.error = "eth_sendRawTransaction: " + std::string(body);
      return false;
    };
    // An error recorded by one of the hooks says more than a failed loop does, so it is not
    // overwritten.
    if (!bench::RunLoop(ep_.host, ep_.port, conns, hooks) && row.error.empty()) row.error = "connection lost";
    // Divides by the time that really passed, including the wait for the last answers, so the
    // figure shows the rate reached and not the rate asked for.
    row.figure = static_cast<double>(sent) / std::chrono::duration<double>(bench::Clock::now() - start).count();
    row.note = std::to_string(sent) + " transfers sent, " + std::to_string(refused) + " refused for a while and sent again";
    return row;
  }

  Row BlockNumbers() {
    Row row = NewRow("eth_blockNumber", "req/s", 50000.0);
    return MeasureReads(row, {bench::JsonRpcBody("eth_blockNumber", "[]")});
  }

 private:
  support::Error RefreshNonce(Account& a) {
    auto n = rpc_.PendingNonce(a.address);
    if (!n) return n.error();
    a.nonce = *n;
    return {};
  }

  // A transaction of a's next nonce (to absent: a creation), signed: a
  // dynamic fee one on a London chain, else a legacy one.
  support::Result<tarncore::core::types::TransactionPtr> Sign(Account& a, std::optional<Address> to, BigInt value,
                                                               uint64_t gas, std::vector<uint8_t> data = {}) {
    tarncore::core::types::TxData d;
    d.Type = dynamic_fee_ ? tarncore::core::types::DynamicFeeTxType : tarncore::core::types::LegacyTxType;
    // A legacy transaction has neither field; its chain id comes in through the EIP-155 signer.
    if (dynamic_fee_) {
      d.ChainID = chain_id_;
      d.TipCap = tip_;
    }
    d.AccountNonce = a.nonce;
    // The same setting serves both types: gas price of a legacy transaction, fee cap of a dynamic
    // fee one.
    d.Price = gas_price_;
    d.GasLimit = BigInt::FromUint64(gas);
    d.Recipient = to;
    d.Amount = std::move(value);
    d.Payload = std::move(data);
    auto signed_tx = tarncore::core::types::SignTx(tarncore::core::types::Transaction(std::move(d)), *signer_, a.key);
    // The nonce moves on only when signing worked, so a failure here leaves no gap in the
    // sequence.
    if (signed_tx) ++a.nonce;
    return signed_tx;
  }

  // Requires a deployed token. The transaction goes to the contract and carries no native value;
  // the recipient and the token amount are in the call data.
  support::Result<tarncore::core::types::TransactionPtr> TokenTransfer(Account& from, const Address& to, uint64_t value) {
    const auto data = support::HexDecode(std::string(kTransferSelector) + AbiWord(to) + AbiWord(value));
    return Sign(from, *token_, BigInt(0), 100000, *data);
  }

  // Sends the transactions one by one and waits for the last one's receipt.
  support::Error SendAndWait(const Transactions& txs) {
    std::string last;
    for (const auto& tx : txs) {
      auto hash = rpc_.SendRaw(*tx);
      if (!hash) return hash.error();
      last = *hash;
    }
    // Waiting for the last receipt covers the whole list as long as all of it comes from one
    // sender in nonce order, as the callers' lists do: a later nonce cannot be mined before an
    // earlier one. An empty list has nothing to wait for.
    if (last.empty()) return {};
    auto receipt = rpc_.WaitForReceipt(last);
    return receipt ? support::Error() : receipt.error();
  }

  support::Error FundSenders() {
    if (!senders_.empty()) return {};
    Transactions txs;
    for (size_t i = 0; i < kSenders; ++i) {
      const std::string seed = "quillon-load sender " + std::to_string(i);
      // The key is the hash of a fixed text, so every run gets the same 16 accounts.
      auto key = tarncore::crypto::ToECDSA(tarncore::crypto::Keccak256(support::AsBytes(seed)));
      if (!key) return key.error();
      senders_.push_back({*key, tarncore::crypto::PubkeyToAddress(key->pub), 0});
      // 1000 units of 10^18 wei for each sender, so 16,000 in total from the main key. The
      // product, 10^21, does not fit 64 bits, hence the BigInt factors.
      auto tx = Sign(main_, senders_.back().address, BigInt(1000) * BigInt(1'000'000'000'000'000'000), 21000);
      if (!tx) return tx.error();
      txs.push_back(*tx);
    }
    if (auto err = SendAndWait(txs); err) return err;
    // On a chain that earlier runs have used, these accounts have already sent transactions, so
    // their nonces need not start at 0.
    for (auto& s : senders_) {
      if (auto err = RefreshNonce(s); err) return err;
    }
    return {};
  }

  support::Error GiveSendersTokens() {
    if (senders_have_tokens_) return {};
    Transactions txs;
    for (auto& s : senders_) {
      // Each sender gets 1,000,000,000 token units, while a measured transfer moves 1.
      auto tx = TokenTransfer(main_, s.address, 1'000'000'000);
      if (!tx) return tx.error();
      txs.push_back(*tx);
    }
    senders_have_tokens_ = true;
    return SendAndWait(txs);
  }

  support::Error DeployToken() {
    if (token_) return {};
    // The word appended to the creation code is the constructor's argument, 2^62.
    auto code = support::HexDecode(std::string(kTokenCreationCode) + AbiWord(uint64_t{1} << 62));
    // No recipient makes this a contract creation.
    auto tx = Sign(main_, std::nullopt, BigInt(0), 3'000'000, *code);
    if (!tx) return tx.error();
    auto hash = rpc_.SendRaw(**tx);
    if (!hash) return hash.error();
    auto receipt = rpc_.WaitForReceipt(*hash);
    if (!receipt) return receipt.error();
    const auto* address = receipt->Find("contractAddress");
    const auto* status = receipt->Find("status");
    // A creation that reverts is mined too, so having a receipt is not enough. A status, where
    // there is one, must be 0x1; a receipt without one is accepted.
    if (address == nullptr || !address->is_string() || (status != nullptr && status->text() != "0x1")) {
      return support::Error::New("the token was not deployed: " + receipt->Serialize());
    }
    token_ = tarncore::common::HexToAddress(address->text());
    return {};
  }

  // The pointers lead into senders_ and hold only while it does not grow, so FundSenders has to
  // come first. Signing through them advances the stored nonces, which the next workload continues
  // from.
  std::vector<Account*> SenderPointers() {
    std::vector<Account*> out;
    for (auto& s : senders_) out.push_back(&s);
    return out;
  }

  // A fresh account for every transfer, or the next of the fixed set.
  Address NextRecipient() {
    // Two fixed leading bytes; the others stay zero except where the number below is written.
    std::array<uint8_t, 20> b{0x10, 0xad};
    ++recipients_;
    // With N fixed recipients the number runs through 1 to N: for N = 3 the calls give 2, 3, 1, 2
    // and so on. Otherwise the time in seconds sits above 24 bits left for the counter, so a later
    // run does not meet the accounts of an earlier one unless that one made more than about 16.7
    // million transfers per second of difference.
    uint64_t n = o_.recipients > 0 ? recipients_ % o_.recipients + 1
                                   : recipients_ + (static_cast<uint64_t>(std::time(nullptr)) << 24);
    // Writes n big-endian from the last byte backwards: 258 gives b[19] = 2 and b[18] = 1. A
    // 64-bit number reaches down to b[12] at most, so the two leading bytes stay as they are.
    for (int i = 19; n != 0; --i, n >>= 8) b[i] = static_cast<uint8_t>(n);
    return tarncore::common::BytesToAddress(b);
  }

  Row Measure(Row row, const Transactions& txs) {
    TxLoadOptions options;
    options.connections = o_.connections;
    options.window = o_.window;
    const TxFigures f = RunTxLoad(ep_, txs, options);
    // The figure held against the goal is the rate of mined transactions; the submission rate
    // appears only in the note.
    row.figure = f.mined_per_s;
    row.p50_ms = f.p50_ms;
    row.p99_ms = f.p99_ms;
    row.error = f.error;
    char note[160];
    std::snprintf(note, sizeof note, "%zu txs in %llu blocks, submitted at %.0f/s", txs.size(),
                  static_cast<unsigned long long>(f.blocks), f.submitted_per_s);
    row.note = note;
    if (f.refused > 0) row.note += ", " + std::to_string(f.refused) + " refused for a while and sent again";
    return row;
  }

  // Works for any set of request bodies. The row comes in with its goals set, and only the
  // measured fields are filled in here.
  Row MeasureReads(Row row, const std::vector<std::string>& bodies) {
    const ReadFigures f = RunReadLoad(ep_, bodies, o_.connections,
                                      std::chrono::milliseconds(static_cast<int64_t>(o_.read_seconds * 1000)));
    row.figure = f.per_s;
    row.p50_ms = f.p50_ms;
    row.p99_ms = f.p99_ms;
    row.error = f.error;
    row.note = std::to_string(f.requests) + " requests over " + std::to_string(o_.connections) + " connections";
    return row;
  }

  static Row Failed(Row row, const support::Error& err) {
    row.error = err.Text();
    return row;
  }

  // A reference, so the options must outlive the Kit.
  const Options& o_;
  // Has to be declared before rpc_, which the constructor builds from it.
  bench::Endpoint ep_;
  NodeRpc rpc_;
  tarncore::core::types::SignerPtr signer_;
  bool dynamic_fee_ = false;
  BigInt chain_id_;
  BigInt gas_price_, tip_;
  Account main_;
  std::vector<Account> senders_;
  bool senders_have_tokens_ = false;
  // Empty until the deployment is confirmed, which also tells DeployToken whether there is
  // anything left to do.
  std::optional<Address> token_;
  // Counts over all workloads, so a later one does not start again with the recipients of an
  // earlier one.
  uint64_t recipients_ = 0;
};

void PrintTable(const std::vector<Row>& rows) {
  std::printf("\n%-38s %14s %14s %10s %10s  %s\n", "workload", "measured", "goal", "p50 ms", "p99 ms", "");
  for (const auto& r : rows) {
    if (!r.error.empty()) {
      std::printf("%-38s %14s %14s %10s %10s  FAILED\n", r.workload.c_str(), "-", "-", "-", "-");
      continue;
    }
    // The rate may equal its goal, but p99 must stay below its own: 30,000 req/s with a p99 of 2.0
    // ms is a miss for the reads. A p99 goal of 0 is not checked.
    const bool met = r.figure >= r.goal && (r.p99_goal_ms == 0 || r.p99_ms < r.p99_goal_ms);
    char goal[32];
    std::snprintf(goal, sizeof goal, ">= %.0f %s", r.goal, r.unit.c_str());
    char p99[32];
    if (r.p99_goal_ms > 0) {
      std::snprintf(p99, sizeof p99, "%.2f (<%.0f)", r.p99_ms, r.p99_goal_ms);
    } else {
      std::snprintf(p99, sizeof p99, "%.2f", r.p99_ms);
    }
    std::printf("%-38s %8.0f %-5s %14s %10.2f %10s  %s\n", r.workload.c_str(), r.figure, r.unit.c_str(), goal,
                r.p50_ms, p99, met ? "met" : "MISSED");
  }
  std::printf("\n");
  // Notes and error texts are too long for the columns, so they follow in a second pass.
  for (const auto& r : rows) {
    if (r.error.empty()) {
      std::printf("%s: %s\n", r.workload.c_str(), r.note.c_str());
    } else {
      std::printf("%s failed: %s\n", r.workload.c_str(), r.error.c_str());
    }
  }
}

// Returns 2 for an unusable --rpc, 1 when setup or a workload failed and 0 otherwise. A missed
// goal shows in the table but does not change the exit code.
int Main(int argc, char** argv) {
  Options o;
  CLI::App cli("Measures a running node: transfers, ERC-20 transfers and reads over HTTP JSON-RPC", "quillon-load");
  cli.add_option("--rpc", o.rpc, "the node's HTTP endpoint")->capture_default_str();
  cli.add_option("--key", o.key, "hex private key of a funded account")->capture_default_str();
  cli.add_option("--chain_id", o.chain_id, "chain id to sign for (0: ask the node)")->capture_default_str();
  cli.add_option("--transfers", o.transfers, "value transfers per transfer workload")->capture_default_str();
  cli.add_option("--token_transfers", o.token_transfers, "ERC-20 transfers per token workload")->capture_default_str();
  cli.add_option("--read_seconds", o.read_seconds, "length of each read workload")->capture_default_str();
  cli.add_option("--connections", o.connections, "keep-alive connections per workload")->capture_default_str();
  cli.add_option("--window", o.window, "most transactions submitted and not yet mined")->capture_default_str();
  cli.add_option("--gas_price_gwei", o.gas_price_gwei,
                 "gas price of every transaction (on a chain with a base fee: the fee cap)")
      ->capture_default_str();
  cli.add_option("--tip_gwei", o.tip_gwei, "on a chain with a base fee, the tip of every transaction")
      ->capture_default_str();
  cli.add_option("--steady_rate", o.steady_rate, "transfers per second of the steady workload")->capture_default_str();
  cli.add_option("--steady_seconds", o.steady_seconds, "length of the steady workload")->capture_default_str();
  cli.add_option("--recipients", o.recipients, "recipients cycled through (0: a new account per transfer)")
      ->capture_default_str();
  cli.add_option("--only", o.only, "workloads to run (default all but steady)")
      ->check(CLI::IsMember({"transfers", "transfers4", "transfers16", "erc20", "erc20x16", "reads", "blocknumber", "steady"}));
  // Returns from Main by itself on a bad argument or after printing the help.
  CLI11_PARSE(cli, argc, argv);

  const auto ep = bench::ParseEndpoint(o.rpc);
  if (!ep) {
    std::cerr << "invalid --rpc " << o.rpc << " (want http://IPv4:port)\n";
    return 2;
  }
  Kit kit(o, *ep);
  if (auto err = kit.Setup(); err) {
    std::cerr << "setup: " << err.Text() << "\n";
    return 1;
  }
  auto wanted = [&](std::string_view name) {
    return o.only.empty() || std::ranges::find(o.only, name) != o.only.end();
  };
  std::vector<Row> rows;
  // Runs a workload at once if it is wanted and keeps its row, failed or not, so one failure does
  // not stop the workloads after it.
  auto run = [&](const char* name, auto&& workload) {
    if (!wanted(name)) return;
    std::fprintf(stderr, "running %s...\n", name);
    rows.push_back(workload());
    std::fprintf(stderr, "  %s: %.0f %s%s\n", rows.back().workload.c_str(), rows.back().figure,
                 rows.back().unit.c_str(), rows.back().error.empty() ? "" : " (failed)");
  };
  run("transfers", [&] { return kit.Transfers(1); });
  run("transfers16", [&] { return kit.Transfers(kSenders); });
  // run alone would also start this when no names are given, so it is asked for by name here.
  if (std::ranges::find(o.only, "transfers4") != o.only.end()) {
    run("transfers4", [&] { return kit.Transfers(4); });
  }
  run("erc20", [&] { return kit.TokenTransfers(1); });
  run("erc20x16", [&] { return kit.TokenTransfers(kSenders); });
  run("reads", [&] { return kit.Reads(); });
  run("blocknumber", [&] { return kit.BlockNumbers(); });
  // Called without run, since Steady prints its own progress.
  if (std::ranges::find(o.only, "steady") != o.only.end()) rows.push_back(kit.Steady());
  PrintTable(rows);
  for (const auto& r : rows) {
    if (!r.error.empty()) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace load

int main(int argc, char** argv) { return load::Main(argc, argv); }
