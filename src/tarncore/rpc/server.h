// Server: the registry of services and the execution of JSON-RPC requests
// for every transport.
//
// Transports hand the server complete messages (one JSON text each):
//   - HTTP answers one request or batch per HTTP request, synchronously, on
//     the transport's own thread (ServeSingleRequest).
//   - Stream connections (WebSocket, IPC, in process) open a ServerConn and
//     deliver each message to it; requests run on the server's worker pool,
//     or on threads the transport names, so several requests of one
//     connection may run at once and their answers may leave out of order.
//     A connection that has too many requests in flight is asked to pause
//     reading.
//
// Threads: the worker pool is owned by the server and joined when it is
// destroyed. Lock order: registry_mu_ and conns_mu_ are never held together
// and never held while calling a method or a transport.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/error.h"
#include "support/json.h"
#include "tarncore/rpc/message.h"
#include "tarncore/rpc/request_metrics.h"
#include "tarncore/rpc/service.h"
#include "tarncore/rpc/subscription.h"
#include "tarncore/rpc/transport.h"
#include "tarncore/rpc/types.h"
#include "tarncore/rpc/worker_pool.h"

namespace tarncore::rpc {

// What a connection may do (bits).
inline constexpr unsigned OptionMethodInvocation = 1;
inline constexpr unsigned OptionSubscriptions = 2;

struct ServerConfig {
  // Threads that run the requests of stream connections. 0: twice the
  // hardware threads, at least 4.
  size_t workers = 0;
  // Requests of one stream connection that may run at once; the transport
  // stops reading from the connection while this many are running.
  size_t max_inflight_per_conn = 16;
  // Requests in one batch; a larger batch is answered with one error.
  size_t max_batch_requests = 1000;
  // Bytes of one answer (a response or a whole batch's); past it the answer
  // is replaced by one error.
  size_t max_answer_bytes = 128 << 20;
  // The transport label of the server's request metrics ("http", "ws",
  // "ipc", "inproc"); empty: not metered.
  const char* transport = "";
};

class Server;

// The server side of one stream connection. Created by Server::OpenConn;
// kept alive by the transport session and by its running requests.
class ServerConn : public std::enable_shared_from_this<ServerConn> {
 public:
  enum class Flow {
    kContinue,  // deliver the next message when it arrives
    kPause,     // wait for the resume callback before delivering more
    kStop,      // the connection is ending; deliver nothing more
  };

  // Runs one request of the connection: fn must be called exactly once,
  // on any thread, or destroyed uncalled if the transport is going away.
  using Dispatch = std::function<void(std::function<void()> fn)>;

  ServerConn(Server& server, std::shared_ptr<Transport> transport, unsigned options, Dispatch dispatch);
  ~ServerConn();
  ServerConn(const ServerConn&) = delete;
  ServerConn& operator=(const ServerConn&) = delete;

  // Called (from any thread) when a paused connection may read again. Set
  // before the first Deliver; must not block.
  void SetResume(std::function<void()> resume);

  // Hands over one received message. Called by the connection's reader only,
  // one message at a time. A message that is not valid JSON is answered with
  // an invalid-request error and ends the connection (kStop).
  Flow Deliver(std::string message);

  // Reading has ended (end of input, read error, or after kStop). The
  // connection's context is cancelled and its subscriptions end at once; it
  // finishes (the transport is closed) once its running requests are done.
  void EndOfInput();

  // Closes the transport (used by Server::Stop).
  void CloseTransport() { transport_->Close(); }

 private:
  void RequestDone();
  void Finish();

  Server& server_;
  const std::shared_ptr<Transport> transport_;
  const Dispatch dispatch_;  // null: the server's worker pool
  std::stop_source stop_;  // the connection's call context
  const std::shared_ptr<Notifier> notifier_;  // null without OptionSubscriptions

  std::mutex mu_;
  std::function<void()> resume_;  // guarded by mu_
  size_t in_flight_ = 0;          // guarded by mu_
  bool paused_ = false;           // guarded by mu_
  bool input_ended_ = false;      // guarded by mu_
  bool finished_ = false;         // guarded by mu_
};

class Server {
 public:
  // An empty registry with the built-in "rpc" service (rpc_modules), running.
  explicit Server(ServerConfig config = {});
  // REQUIRES: every transport serving this server has been stopped.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Exposes the receiver's methods under namespace name; a second receiver
  // under the same name adds its methods (same names replace). Errors:
  // "no service name for type %s", "%s is not exported", "Service %T doesn't
  // have any suitable methods/subscriptions to expose". Thread-safe.
  support::Error RegisterName(const std::string& name, std::shared_ptr<const Receiver> receiver);
  template <class T>
  support::Error RegisterName(const std::string& name, std::shared_ptr<T> service) {
    return RegisterName(name, MakeReceiver(std::move(service)));
  }

  // Stops serving: later connections are refused, requests read from now on
  // are answered with "server is shutting down", and every open connection
  // is closed. Idempotent.
  void Stop();
  bool running() const { return run_.load(std::memory_order_acquire); }

  // Answers one message (a request or batch) at once, on the calling thread.
  // Returns the response text with its line feed; empty when the message
  // holds no JSON value.
  std::string ServeSingleRequest(std::string_view message, unsigned options);

  // Starts serving a stream connection whose requests run through dispatch
  // (null: on the server's worker pool). Returns null when the server has
  // stopped; the transport then closes the connection without an answer.
  std::shared_ptr<ServerConn> OpenConn(std::shared_ptr<Transport> transport, unsigned options,
                                       ServerConn::Dispatch dispatch = nullptr);

  // The namespaces served, each mapped to "1.0" (the rpc_modules answer).
  std::map<std::string, std::string> Modules() const;

 private:
  friend class ServerConn;

  struct Service {
    std::string name;
    std::map<std::string, std::shared_ptr<const Callback>, std::less<>> callbacks;
    std::map<std::string, std::shared_ptr<const Callback>, std::less<>> subscriptions;
  };

  // One request resolved against the registry.
  struct Request {
    std::string id;
    std::string svcname;
    std::shared_ptr<const Callback> callb;
    std::unique_ptr<Args> args;
    bool is_unsubscribe = false;
    std::string unsubscribe_id;
    support::Error err;
  };

  struct Activation {
    ID id;
    std::string ns;
  };

  // Answers a parsed message; activations run after the text is written.
  void Handle(const ParsedMessage& msg, const Context& ctx, Notifier* notifier, std::string& out,
              std::vector<Activation>& activations);
  Request Resolve(const RequestHeader& header);
  // Whether the answer is a result (not an error).
  bool Exec(Request& req, const Context& ctx, Notifier* notifier, std::string& out,
            std::vector<Activation>& activations);
  void RemoveConn(ServerConn* conn);

  const ServerConfig config_;
  std::atomic<bool> run_{true};

  mutable std::shared_mutex registry_mu_;
  std::map<std::string, Service, std::less<>> services_;  // guarded by registry_mu_

  std::mutex conns_mu_;
  std::unordered_set<ServerConn*> conns_;  // open stream connections; guarded by conns_mu_

  RequestMetrics metrics_;

  WorkerPool pool_;  // last: joined first, while the rest is alive
};

// A new server (see Server::Server).
std::unique_ptr<Server> NewServer(ServerConfig config = {});

}  // namespace tarncore::rpc
