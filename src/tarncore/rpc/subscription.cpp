/*
 * Creates subscription IDs and tracks each subscription of a connection from its creation to its
 * end. An entry starts in inactive_, and Activate moves it to active_ with its namespace; only
 * then do notifications for it reach the transport. Unsubscribe and CloseAll request a stop on the
 * stop source shared with the Subscription, which producers see through Err(), and drop the entry.
 */
#include "tarncore/rpc/subscription.h"

#include <chrono>
#include <mutex>
#include <random>

#include "support/hex.h"
#include "tarncore/rpc/message.h"

namespace tarncore::rpc {

namespace {

// The generator is seeded once from the system's random source (falling
// back to the clock) and drawn under a mutex.
std::mutex id_mu;

std::mt19937_64& IdGenerator() {
  static std::mt19937_64 gen = [] {
    uint64_t seed;
    try {
      std::random_device rd;
      seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    } catch (const std::exception&) {
      seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return std::mt19937_64(seed);
  }();
  return gen;
}

}  // namespace

ID NewID() {
  uint8_t id[16];
  {
    std::lock_guard lock(id_mu);
    auto& gen = IdGenerator();
    // Each draw gives 63 random bits; its low 7 bytes fill the next 7 positions.
    for (size_t i = 0; i < sizeof id; i += 7) {
      uint64_t val = gen() >> 1;
      for (size_t j = 0; i + j < sizeof id && j < 7; ++j) {
        id[i + j] = static_cast<uint8_t>(val);
        val >>= 8;
      }
    }
  }
  std::string hex = support::HexEncode(id);
  // Leading zeros are cut, so an ID starting with the bytes 00 0a is written as "0xa..."; sixteen
  // zero bytes give "0x0".
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0x0" : "0x" + hex.substr(first);
}

void WriteResult(support::JsonWriter& w, const support::BigInt& value) {
  std::string text = value.Text(16);
  if (!text.empty() && text[0] == '-') {
    w.String("-0x" + text.substr(1));
  } else {
    w.String("0x" + text);
  }
}

Subscription Notifier::CreateSubscription() {
  Subscription sub(NewID(), std::make_shared<std::stop_source>());
  std::unique_lock lock(mu_);
  inactive_[sub.id] = Entry{sub.err_, {}};
  return sub;
}

support::Error Notifier::NotifyJson(const ID& id, std::string_view value_json) {
  std::shared_lock lock(mu_);
  auto it = active_.find(id);
  if (it == active_.end()) return {};
  // Writing under the shared lock makes Unsubscribe and CloseAll, which need it exclusively, wait;
  // once they return, no notification for the ended ID follows.
  support::Error err = transport_->Write(NotificationMessage(it->second.ns, id, value_json));
  if (err) transport_->Close();
  return err;
}

bool Notifier::Active(const ID& id) const {
  std::shared_lock lock(mu_);
  return active_.contains(id);
}

void Notifier::Activate(const ID& id, const std::string& ns) {
  std::unique_lock lock(mu_);
  auto it = inactive_.find(id);
  if (it == inactive_.end()) return;
  Entry entry = std::move(it->second);
  inactive_.erase(it);
  entry.ns = ns;
  active_[id] = std::move(entry);
}

support::Error Notifier::Unsubscribe(const ID& id) {
  std::unique_lock lock(mu_);
  auto it = active_.find(id);
  if (it == active_.end()) return ErrSubscriptionNotFound;
  it->second.err->request_stop();
  active_.erase(it);
  return {};
}

void Notifier::CloseAll() {
  std::unique_lock lock(mu_);
  for (auto& [id, entry] : active_) entry.err->request_stop();
  for (auto& [id, entry] : inactive_) entry.err->request_stop();
  active_.clear();
  inactive_.clear();
}

}  // namespace tarncore::rpc
