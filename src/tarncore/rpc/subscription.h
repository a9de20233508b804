// Server-side subscriptions: the notifier of a connection and the
// subscriptions created on it.
//
// A subscription method (see service.h) creates a Subscription through the
// connection's notifier, starts whatever produces its events, and returns
// it. The server answers with the ID and only then activates the
// subscription, so the client sees the ID before the first notification.
// Producers send with Notify and stop when Err() or Closed() is signalled.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "support/error.h"
#include "support/json_codec.h"
#include "tarncore/rpc/errors.h"
#include "tarncore/rpc/transport.h"
#include "tarncore/rpc/types.h"

namespace tarncore::rpc {

// A fresh subscription ID: 16 random bytes as a hex quantity. Thread-safe.
ID NewID();

class Subscription {
 public:
  Subscription(ID id, std::shared_ptr<std::stop_source> err) : id(std::move(id)), err_(std::move(err)) {}

  ID id;

  // Signalled when the client unsubscribes or the connection closes.
  std::stop_token Err() const { return err_->get_token(); }

 private:
  friend class Notifier;
  std::shared_ptr<std::stop_source> err_;
};

// Writes a value as a method result or notification value: BigInt (and an
// optional BigInt) as a "0x" hex string, anything else through ToJson.
template <class T>
void WriteResult(support::JsonWriter& w, const T& value);
void WriteResult(support::JsonWriter& w, const support::BigInt& value);

class Notifier {
 public:
  // closed is the connection's close signal.
  Notifier(std::shared_ptr<Transport> transport, std::stop_token closed)
      : transport_(std::move(transport)), closed_(std::move(closed)) {}
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // A new, inactive subscription with a fresh ID.
  Subscription CreateSubscription();

  // Sends value to the client if id is active; values for inactive or
  // unknown IDs are dropped without error. A write failure closes the
  // connection and is returned. Thread-safe.
  template <class T>
  support::Error Notify(const ID& id, const T& value) {
    std::string json;
    support::JsonWriter w(json);
    WriteResult(w, value);
    return NotifyJson(id, json);
  }
  // As Notify, with the value given as JSON text.
  support::Error NotifyJson(const ID& id, std::string_view value_json);

  // Whether id is an active subscription (its ID has been sent).
  bool Active(const ID& id) const;

  // The connection's close signal.
  std::stop_token Closed() const { return closed_; }

  // Bytes the connection has queued and not yet sent (see
  // Transport::Backlog): producers hold back while a client lags.
  size_t Backlog() const { return transport_->Backlog(); }

  // Server side: make id active under namespace ns (after its ID was sent).
  void Activate(const ID& id, const std::string& ns);
  // Server side: end the active subscription id (ErrSubscriptionNotFound if
  // there is none).
  support::Error Unsubscribe(const ID& id);
  // Server side: the connection closed; end every subscription.
  void CloseAll();

 private:
  struct Entry {
    std::shared_ptr<std::stop_source> err;
    std::string ns;
  };

  const std::shared_ptr<Transport> transport_;
  const std::stop_token closed_;

  mutable std::shared_mutex mu_;  // guards the maps: exclusive to change, shared for Notify
  std::map<ID, Entry> active_;
  std::map<ID, Entry> inactive_;
};

template <class T>
struct IsOptionalBigInt : std::false_type {};
template <>
struct IsOptionalBigInt<std::optional<support::BigInt>> : std::true_type {};

template <class T>
void WriteResult(support::JsonWriter& w, const T& value) {
  if constexpr (IsOptionalBigInt<T>::value) {
    if (value) {
      WriteResult(w, *value);
    } else {
      w.Null();
    }
  } else {
    using support::ToJson;
    ToJson(w, value);
  }
}

}  // namespace tarncore::rpc
