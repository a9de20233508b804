// Node: the container that owns the instance directory, the account
// manager, the event multiplexer, the registered services and the JSON-RPC
// endpoints (in process, IPC, HTTP, WebSocket).
//
// Start: lock the instance directory, construct the services in registration
// order, start them, then open the endpoints; a failure undoes what was
// started before it. Stop: close the WebSocket, HTTP and IPC endpoints (in
// that order), stop the services (in reverse order of construction), release
// the directory lock, release Wait, delete a temporary key store. The
// in-process server stops with the endpoints (its services are about to
// close their stores), but lives on until the node is destroyed, so clients
// attached before stay valid and get "client is closed".
//
// There is no peer-to-peer server: the node has no peers, admin_peers is
// empty and admin_nodeInfo describes the node without a listener.
//
// Locks: mu_ (reader/writer; running state, services, directory lock) is
// taken before rpc_mu_ (the endpoints and the collected APIs). The admin
// API's endpoint operations take rpc_mu_ alone, so a request that is in
// flight while the node stops never waits for mu_. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "support/chan.h"
#include "support/json_writer.h"
#include "support/result.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/node/config.h"
#include "tarncore/node/dir_lock.h"
#include "tarncore/node/errors.h"
#include "tarncore/node/service.h"
#include "tarncore/rpc/client.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/ipc.h"
#include "tarncore/rpc/server.h"

namespace tarncore::node {

// The answer of admin_nodeInfo.
struct NodeInfo {
  std::string ID;      // the node key's public key, 128 hex digits
  std::string Name;    // the node name
  std::string Enode;   // "enode://" + ID (no address: nothing listens)
  std::string ListenAddr;
};
// The JSON form: id, name, enode, ip, ports, listenAddr, protocols.
void ToJson(support::JsonWriter& w, const NodeInfo& info);

class Node {
 public:
  // Copies config (a relative DataDir made absolute), checks the instance
  // name ("Config.Name must not contain '/' or '\'", "Config.Name cannot be
  // \"keystore\"", "Config.Name cannot end in \".ipc\""), creates the key
  // store directory and the account manager. Nothing else touches the disk.
  static support::Result<std::unique_ptr<Node>> New(const Config& config);
  // Stops a running node. REQUIRES: clients from Attach are closed.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Adds a service constructor. ErrNodeRunning while running.
  support::Error Register(ServiceConstructor constructor);

  // See the top of this file. Errors: ErrNodeRunning, ErrDatadirUsed (the
  // instance directory is locked by someone else), a constructor's or a
  // service's error, DuplicateServiceError, an endpoint's error.
  support::Error Start();
  // ErrNodeStopped when not running; a StopError when services failed to
  // stop; else the error of deleting a temporary key store.
  support::Error Stop();
  support::Error Restart();
  // Blocks until the node stops; returns at once when it is not running.
  void Wait();

  // An in-process client of every API, public or not. ErrNodeStopped when
  // not running.
  support::Result<std::unique_ptr<rpc::Client>> Attach();

  // Sets *out to the running service of concrete type T. Errors:
  // ErrNodeStopped, ErrServiceUnknown.
  template <class T>
  support::Error Service(std::shared_ptr<T>* out) const {
    std::shared_lock lock(mu_);
    if (!running_) return ErrNodeStopped;
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) return ErrServiceUnknown;
    *out = std::static_pointer_cast<T>(it->second);
    return {};
  }

  // See ServiceContext::OpenDatabase.
  support::Result<std::unique_ptr<ethdb::Database>> OpenDatabase(const std::string& name, int cache_mb,
                                                                 int handles) const;
  std::string ResolvePath(const std::string& path) const { return config_.resolvePath(path); }
  const std::string& DataDir() const { return config_.DataDir; }
  std::string InstanceDir() const { return config_.instanceDir(); }
  accounts::Manager& AccountManager() const { return *accman_; }
  event::TypeMux& EventMux() const { return *eventmux_; }
  const Config& config() const { return config_; }
  // The IPC socket path, empty when IPC is off.
  const std::string& IPCEndpoint() const { return ipc_endpoint_; }
  // "host:port" as configured, or as bound while the endpoint runs (so a
  // port of 0 shows the port picked); empty when the endpoint is off.
  std::string HTTPEndpoint() const;
  std::string WSEndpoint() const;

  // Every API the running node serves (the node's own and its services'),
  // public or not; empty when not running.
  std::vector<rpc::API> RPCAPIs() const;

  // admin_nodeInfo. ErrNodeStopped when not running.
  support::Result<NodeInfo> Info() const;

  // The endpoint operations of the admin API. Empty optional arguments take
  // the configured values; modules empty: the public APIs. Errors: "HTTP RPC
  // already running on %s", "HTTP RPC not running", "WebSocket RPC already
  // running on %s", "WebSocket RPC not running", an endpoint's error.
  support::Error StartHTTP(const std::string& host, int port, const std::vector<std::string>& cors,
                           const std::vector<std::string>& modules);
  support::Error StopHTTP();
  support::Error StartWS(const std::string& host, int port, const std::vector<std::string>& origins,
                         const std::vector<std::string>& modules);
  support::Error StopWS();

 private:
  struct Endpoint {
    std::unique_ptr<rpc::Server> server;
    std::unique_ptr<rpc::HTTPEndpoint> http;  // HTTP or WebSocket
    std::unique_ptr<rpc::IPCEndpoint> ipc;
    std::string closed_message;  // logged when it stops
    // Closes the listener and the connections, then the server. Idempotent.
    void Stop();
  };

  explicit Node(Config config);

  // REQUIRES: rpc_mu_ held.
  support::Error startRPC(const std::vector<rpc::API>& apis);
  support::Error startIPC(const std::vector<rpc::API>& apis);
  support::Error startHTTP(const std::string& host, int port, const std::vector<rpc::API>& apis,
                           const std::vector<std::string>& modules, const std::vector<std::string>& cors);
  support::Error startWS(const std::string& host, int port, const std::vector<rpc::API>& apis,
                         const std::vector<std::string>& modules, const std::vector<std::string>& origins);
  // Stops an endpoint on a thread of the node's own, for the admin API: the
  // request asking for it may run on that endpoint's threads.
  void retire(Endpoint endpoint);
  std::vector<rpc::API> apis();

  // Constant after construction.
  const Config config_;
  const std::string ipc_endpoint_;
  std::unique_ptr<event::TypeMux> eventmux_;
  std::unique_ptr<accounts::Manager> accman_;
  std::string ephemeral_keystore_;  // deleted at Stop; empty for a lasting store

  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  bool running_ = false;
  std::unique_ptr<DirLock> instance_dir_lock_;
  std::vector<ServiceConstructor> service_funcs_;
  std::vector<std::shared_ptr<node::Service>> service_order_;  // construction order
  ServiceMap services_;
  std::shared_ptr<support::Chan<int>> stop_;  // closed at Stop
  crypto::PrivateKey node_key_;
  int database_handles_ = 0;

  mutable std::mutex rpc_mu_;
  // Guarded by rpc_mu_.
  std::vector<rpc::API> rpc_apis_;
  std::unique_ptr<rpc::Server> inproc_;
  std::vector<std::unique_ptr<rpc::Server>> retired_inproc_;  // stopped; kept for clients attached to them
  Endpoint ipc_;
  Endpoint http_;
  Endpoint ws_;
  std::vector<std::jthread> reapers_;  // endpoints stopped by the admin API
};

}  // namespace tarncore::node
