// Client: JSON-RPC calls over a message connection (in process, or any
// stream transport that implements ClientConn).
//
// Requests are {"jsonrpc":"2.0","id":N,"method":...,"params":[...]} with N a
// per-client counter from 1. Calls may be made from many threads at once;
// one reader thread, owned by the client, routes responses to their callers
// and notifications to their subscriptions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/chan.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/rpc/errors.h"
#include "tarncore/rpc/types.h"

namespace tarncore::rpc {

// The client's side of a message connection.
class ClientConn {
 public:
  virtual ~ClientConn() = default;
  // Sends one JSON text. Thread-safe.
  virtual support::Error Send(std::string message) = 0;
  // Blocks for the next received JSON text; nullopt once the connection is
  // closed. Called by the client's reader thread only.
  virtual std::optional<std::string> Receive() = 0;
  // Closes the connection and unblocks Receive. Idempotent, thread-safe.
  virtual void Close() = 0;
};

// One element of a batch call.
struct BatchElem {
  std::string method;
  std::string args = "[]";  // the params array as JSON text
  support::RawJson result;  // filled on success
  support::Error error;     // set when this element failed
};

class Client;

// A subscription made by the client. Values arrive on the channel given to
// Subscribe; the channel is closed when the subscription ends.
class ClientSubscription {
 public:
  ClientSubscription(Client& client, std::string ns, ID id) : client_(client), ns_(std::move(ns)), id_(std::move(id)) {}
  const ID& id() const { return id_; }
  // Asks the server to end the subscription and closes its channel.
  support::Error Unsubscribe();

 private:
  Client& client_;
  std::string ns_;
  ID id_;
};

class Client {
 public:
  // Takes over conn and starts the reader thread.
  explicit Client(std::unique_ptr<ClientConn> conn);
  // Closes the client (see Close).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls method with the arguments (each written with ToJson) and reads
  // the result into *result (when not null). Errors: the server's error
  // (an RpcError with its code; text "json-rpc error %d" when the message is
  // empty), "no result in JSON-RPC response", "client is closed", or the
  // result's decoding error.
  template <class R, class... A>
  support::Error Call(R* result, std::string_view method, const A&... args) {
    return CallContext(std::stop_token(), result, method, args...);
  }
  // As Call, and gives up (with "context canceled") when stop is requested.
  template <class R, class... A>
  support::Error CallContext(std::stop_token stop, R* result, std::string_view method, const A&... args) {
    auto raw = CallRaw(std::move(stop), method, EncodeArgs(args...), nullptr);
    if (!raw) return raw.error();
    if (result == nullptr) return {};
    auto doc = support::ParseJson(raw->text);
    if (!doc) return doc.error();
    using support::FromJson;
    return FromJson(*doc, *result);
  }

  // Sends all elements as one batch and waits for every answer. Returns an
  // error only when the batch could not be sent or answered as a whole.
  support::Error BatchCall(std::vector<BatchElem>& batch);

  // Subscribes through ns + "_subscribe"; args start with the subscription
  // name. Notifications go to ch (a full channel ends the subscription).
  template <class... A>
  support::Result<std::unique_ptr<ClientSubscription>> Subscribe(
      std::string_view ns, std::shared_ptr<support::Chan<support::RawJson>> ch, const A&... args) {
    return SubscribeRaw(ns, std::move(ch), EncodeArgs(args...));
  }
  template <class... A>
  support::Result<std::unique_ptr<ClientSubscription>> EthSubscribe(
      std::shared_ptr<support::Chan<support::RawJson>> ch, const A&... args) {
    return Subscribe("eth", std::move(ch), args...);
  }

  // The server's namespaces ("rpc_modules"), waiting at most 10 seconds.
  support::Result<std::map<std::string, std::string>> SupportedModules();

  // Ends the client: the connection closes, pending and later calls fail
  // with "client is closed", subscription channels close, and the reader
  // thread is joined. Idempotent.
  void Close();

  // The raw call behind Call: params_json is the params array text.
  support::Result<support::RawJson> CallRaw(std::stop_token stop, std::string_view method, std::string params_json,
                                            std::shared_ptr<support::Chan<support::RawJson>> sub_channel);

 private:
  friend class ClientSubscription;

  struct Pending {
    std::optional<support::Result<support::RawJson>> answer;  // guarded by Client::mu_
    std::shared_ptr<support::Chan<support::RawJson>> sub_channel;
    std::string ns;  // for subscriptions
  };

  template <class... A>
  static std::string EncodeArgs(const A&... args) {
    std::string out;
    support::JsonWriter w(out);
    w.BeginArray();
    using support::ToJson;
    (ToJson(w, args), ...);
    w.EndArray();
    return out;
  }

  support::Result<std::unique_ptr<ClientSubscription>> SubscribeRaw(
      std::string_view ns, std::shared_ptr<support::Chan<support::RawJson>> ch, std::string params_json);
  void ReadLoop();
  void Dispatch(const support::JsonValue& msg);
  void EndSubscription(const ID& id);

  const std::unique_ptr<ClientConn> conn_;
  std::atomic<uint64_t> next_id_{1};

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;                       // guarded by mu_
  std::map<ID, std::shared_ptr<support::Chan<support::RawJson>>> subs_;        // guarded by mu_
  bool closed_ = false;                                                        // guarded by mu_

  std::jthread reader_;  // last: started once everything else exists
};

}  // namespace tarncore::rpc
