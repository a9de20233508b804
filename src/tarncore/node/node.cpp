/*
 * Builds and runs the container: New checks the configuration and sets up the key store, Register
 * queues constructors, Start turns them into running services, and Stop takes them down in
 * reverse. Start gathers the APIs of the node and its services into one list, from which startRPC
 * fills a separate rpc::Server per transport, filtered by module for HTTP and WebSocket. Each open
 * transport sits in an Endpoint slot that admin calls can empty and refill while the node runs.
 * Stop and those admin calls take an Endpoint out under rpc_mu_ but close it without that lock,
 * because its own requests may be waiting for it.
 */
#include "tarncore/node/node.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/accounts/keystore/key_file.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/log/logger.h"
#include "tarncore/node/api.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/service.h"

namespace tarncore::node {

namespace fs = std::filesystem;

namespace {

struct AccountSetup {
  std::unique_ptr<accounts::Manager> manager;
  // The temporary key directory the node must delete; empty when the keys live in a configured
  // place.
  std::string ephemeral;
};

// Picks the key directory in order of precedence: KeyStoreDir, then "keystore" in DataDir, then a
// new temporary directory. Expects DataDir to be absolute already, which New sees to before
// calling.
support::Result<AccountSetup> makeAccountManager(const Config& conf) {
  uint64_t scrypt_n = accounts::keystore::kStandardScryptN;
  uint64_t scrypt_p = accounts::keystore::kStandardScryptP;
  if (conf.UseLightweightKDF) {
    scrypt_n = accounts::keystore::kLightScryptN;
    scrypt_p = accounts::keystore::kLightScryptP;
  }
  std::error_code ec;
  std::string keydir;
  std::string ephemeral;
  if (!conf.KeyStoreDir.empty()) {
    // A relative KeyStoreDir is taken from the working directory, not from DataDir: "keys" in a
    // process running in /srv gives /srv/keys.
    keydir = fs::absolute(conf.KeyStoreDir, ec).string();
    if (ec) return support::Fail(support::Error::New(ec.message()));
  } else if (!conf.DataDir.empty()) {
    // The store sits directly in the data directory, beside the instance directories, so instances
    // sharing a DataDir share their keys.
    keydir = (fs::path(conf.DataDir) / datadirDefaultKeyStore).string();
  } else {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real
    // directory name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "tarncore-keystoreXXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return support::Fail(support::Errorf("mkdtemp %s: %s", tmpl, std::strerror(errno)));
    }
    // Only this branch sets ephemeral; Stop and the destructor delete whatever it names, so a
    // lasting key directory must never be put there.
    keydir = ephemeral = tmpl;
  }
  // Mode 0700 keeps the key files' directory closed to other users.
  if (support::Error err = MkdirAll(keydir, 0700)) return support::Fail(err);
  auto store = accounts::keystore::KeyStore::NewKeyStore(keydir, scrypt_n, scrypt_p);
  std::vector<std::shared_ptr<accounts::Backend>> backends{store};
  return AccountSetup{std::make_unique<accounts::Manager>(std::move(backends)), ephemeral};
}

// Whether an API is served on an endpoint offering modules: the listed
// namespaces, or every public API when the list is empty.
bool Offered(const rpc::API& api, const std::vector<std::string>& modules) {
  // An empty list does not mean "nothing": it selects by the Public flag.
  if (modules.empty()) return api.Public;
  // A listed namespace is matched by name alone, whatever its Public flag. With {"admin"}, the
  // private admin API is served along with the public one, while web3 is left out.
  return std::find(modules.begin(), modules.end(), api.Namespace) != modules.end();
}

// A null modules means no filter, which is how the in-process and IPC servers get the private APIs
// too; a pointer to an empty list still leaves only the public ones. One failed registration
// discards the whole server.
support::Result<std::unique_ptr<rpc::Server>> NewServerWith(const std::vector<rpc::API>& apis,
                                                            const std::vector<std::string>* modules,
                                                            std::string_view kind, rpc::ServerConfig config = {}) {
  auto server = rpc::NewServer(config);
  for (const auto& api : apis) {
    if (modules != nullptr && !Offered(api, *modules)) continue;
    if (support::Error err = server->RegisterName(api.Namespace, api.Service)) return support::Fail(err);
    log::Debug(support::GoFormat("%s registered %s under '%s'", kind, api.Service->type_name, api.Namespace));
  }
  return server;
}

// HTTP and WebSocket requests run on their endpoint's own threads, so their
// servers need only a token worker pool.
constexpr rpc::ServerConfig EndpointServerConfig(const char* transport) {
  return {.workers = 1, .transport = transport};
}

}  // namespace

// The ip, ports and protocols fields are constants, since the node has no peer-to-peer listener to
// describe.
void ToJson(support::JsonWriter& w, const NodeInfo& info) {
  w.BeginObject();
  w.Key("id").String(info.ID);
  w.Key("name").String(info.Name);
  w.Key("enode").String(info.Enode);
  w.Key("ip").String("");
  w.Key("ports").BeginObject().Key("discovery").Int(0).Key("listener").Int(0).EndObject();
  w.Key("listenAddr").String(info.ListenAddr);
  w.Key("protocols").BeginObject().EndObject();
  w.EndObject();
}

// ipc_endpoint_ is computed from config_, not from the parameter, which has been moved from by
// then. This relies on config_ being declared first in the class.
Node::Node(Config config) : config_(std::move(config)), ipc_endpoint_(config_.IPCEndpoint()) {}

support::Result<std::unique_ptr<Node>> Node::New(const Config& config) {
  // Works on a copy, because config_ is const once the node exists and the path must be settled
  // before that.
  Config conf = config;
  if (!conf.DataDir.empty()) {
    std::error_code ec;
    conf.DataDir = fs::absolute(conf.DataDir, ec).lexically_normal().string();
    if (ec) return support::Fail(support::Error::New(ec.message()));
    // lexically_normal keeps a trailing slash: "data/" in /srv becomes "/srv/data/", then
    // "/srv/data" here. The size test leaves the root "/" intact.
    if (conf.DataDir.size() > 1 && conf.DataDir.ends_with('/')) conf.DataDir.pop_back();
  }
  // The name becomes one component of the instance directory's path, so a separator would put that
  // directory at another level.
  if (conf.Name.find_first_of("/\\") != std::string::npos) {
    return support::Fail(support::Error::New("Config.Name must not contain '/' or '\\'"));
  }
  // An instance directory of this name would be the same directory as the default key store.
  if (conf.Name == datadirDefaultKeyStore) {
    return support::Fail(support::Error::New("Config.Name cannot be \"keystore\""));
  }
  // A bare IPC file name is placed in the data directory, where an instance directory "x.ipc"
  // would clash with a socket "x.ipc".
  if (conf.Name.ends_with(".ipc")) {
    return support::Fail(support::Error::New("Config.Name cannot end in \".ipc\""));
  }
  // Comes after the name checks, so a refused name leaves no key directory behind.
  auto accounts = makeAccountManager(conf);
  if (!accounts) return support::Fail(accounts.error());
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<Node> node(new Node(std::move(conf)));
  node->accman_ = std::move(accounts->manager);
  node->ephemeral_keystore_ = std::move(accounts->ephemeral);
  node->eventmux_ = std::make_unique<event::TypeMux>();
  return node;
}

// The order matters: services stop first, then the retired endpoints are joined, then the
// in-process servers go, and the account manager, which services were given by reference, closes
// last.
Node::~Node() {
  bool running;
  {
    // The lock is dropped before Stop, which takes mu_ exclusively and would deadlock against a
    // shared hold by this same thread.
    std::shared_lock lock(mu_);
    running = running_;
  }
  if (running) (void)Stop();
  std::vector<std::jthread> reapers;
  {
    // The threads are moved out and joined after the lock is released, as a request on a closing
    // endpoint may still need rpc_mu_.
    std::lock_guard lock(rpc_mu_);
    reapers.swap(reapers_);
  }
  reapers.clear();  // joins
  inproc_.reset();
  retired_inproc_.clear();
  accman_->Close();
  if (!ephemeral_keystore_.empty()) {
    std::error_code ec;
    fs::remove_all(ephemeral_keystore_, ec);
  }
}

// The constructor is only stored here and runs at each Start, so a restarted node gets new service
// objects. Two constructors of the same service type are not noticed until then.
support::Error Node::Register(ServiceConstructor constructor) {
  std::unique_lock lock(mu_);
  if (running_) return ErrNodeRunning;
  service_funcs_.push_back(std::move(constructor));
  return {};
}

// Holds mu_ exclusively to the end, so constructors and the services' Start must not call Node
// methods that take mu_, such as Service, Attach or Info. New state is built in locals and moved
// into the members at the end; an early return drops it, the directory lock included.
support::Error Node::Start() {
  std::unique_lock lock(mu_);
  if (running_) return ErrNodeRunning;

  // Open the instance directory and lock it against other nodes.
  std::unique_ptr<DirLock> dir_lock;
  if (!config_.DataDir.empty()) {
    const std::string instdir = config_.instanceDir();
    if (support::Error err = MkdirAll(instdir, 0700)) return err;
    auto locked = DirLock::Acquire(instdir);
    if (!locked) return locked.error();
    dir_lock = std::move(*locked);
  }

  // Follows the locking because NodeKey may write "nodekey" into the instance directory. Without a
  // data directory or a configured key, each Start gets a different key and so a different node
  // ID.
  node_key_ = config_.NodeKey();
  // Worked out once and kept across restarts.
  if (database_handles_ == 0) database_handles_ = MakeDatabaseHandles();
  log::Info("Starting peer-to-peer node", "instance", config_.NodeName());

  // Construct the services in registration order; each sees those before it.
  std::vector<std::shared_ptr<node::Service>> order;
  ServiceMap services;
  for (const auto& constructor : service_funcs_) {
    ServiceContext ctx(config_, services, *eventmux_, *accman_, database_handles_);
    auto service = constructor(ctx);
    if (!service) return service.error();
    // The key is the dynamic type of the object, so Node::Service finds a service only by its
    // exact class, not by a base class.
    const std::type_index kind(typeid(**service));
    if (services.contains(kind)) return DuplicateServiceError(ServiceTypeName(**service));
    services.emplace(kind, *service);
    order.push_back(*service);
  }

  // Errors while unwinding are dropped, so the caller gets the one that made Start fail.
  auto stop_services = [](const std::vector<std::shared_ptr<node::Service>>& started) {
    for (auto it = started.rbegin(); it != started.rend(); ++it) (void)(*it)->Stop();
  };
  // Holds just the services whose Start succeeded; the one that failed is not stopped.
  std::vector<std::shared_ptr<node::Service>> started;
  for (const auto& service : order) {
    if (support::Error err = service->Start()) {
      stop_services(started);
      return err;
    }
    started.push_back(service);
  }

  // APIs are asked for only after every service has started.
  std::vector<rpc::API> apis = NodeAPIs(*this);
  for (const auto& service : order) {
    auto more = service->APIs();
    apis.insert(apis.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  {
    std::lock_guard rpc_lock(rpc_mu_);
    if (support::Error err = startRPC(apis)) {
      stop_services(started);
      return err;
    }
  }

  instance_dir_lock_ = std::move(dir_lock);
  service_order_ = std::move(order);
  services_ = std::move(services);
  // A new channel for each run, since Stop closes the old one for good.
  stop_ = std::make_shared<support::Chan<int>>();
  running_ = true;
  return {};
}

// Opens in-process, IPC, HTTP and WebSocket in that order, and on failure closes what it had
// opened, newest first. Stopping a slot that was never filled does nothing.
support::Error Node::startRPC(const std::vector<rpc::API>& apis) {
  auto inproc = NewServerWith(apis, nullptr, "InProc", {.transport = "inproc"});
  if (!inproc) return inproc.error();
  inproc_ = std::move(*inproc);

  if (support::Error err = startIPC(apis)) {
    // Plain destruction is enough here, unlike in Stop: Attach cannot have handed out clients
    // before running_ is set.
    inproc_.reset();
    return err;
  }
  if (!config_.HTTPHost.empty()) {
    if (support::Error err = startHTTP(config_.HTTPHost, config_.HTTPPort, apis, config_.HTTPModules,
                                       config_.HTTPCors)) {
      ipc_.Stop();
      inproc_.reset();
      return err;
    }
  }
  if (!config_.WSHost.empty()) {
    if (support::Error err =
            startWS(config_.WSHost, config_.WSPort, apis, config_.WSModules, config_.WSOrigins)) {
      http_.Stop();
      ipc_.Stop();
      inproc_.reset();
      return err;
    }
  }
  // Set last, because a non-empty list is how StartHTTP and StartWS tell that the node is up.
  rpc_apis_ = apis;
  return {};
}

support::Error Node::startIPC(const std::vector<rpc::API>& apis) {
  // A disabled IPC counts as success and leaves ipc_ empty.
  if (ipc_endpoint_.empty()) return {};
  auto server = NewServerWith(apis, nullptr, "IPC", {.transport = "ipc"});
  if (!server) return server.error();
  auto endpoint = rpc::NewIPCServer(**server, rpc::IPCConfig{.path = ipc_endpoint_,
                                                             .max_connections = config_.IPCMaxConns,
                                                             .max_unsent = config_.RPCMaxUnsent,
                                                             .unsent_timeout = config_.RPCUnsentTimeout});
  if (!endpoint) return endpoint.error();
  log::Info(support::GoFormat("IPC endpoint opened: %s", ipc_endpoint_));
  // The endpoint was built on **server; moving the unique_ptr leaves that object at its address.
  ipc_ = Endpoint{std::move(*server), nullptr, std::move(*endpoint),
                  support::GoFormat("IPC endpoint closed: %s", ipc_endpoint_)};
  return {};
}

support::Error Node::startHTTP(const std::string& host, int port, const std::vector<rpc::API>& apis,
                               const std::vector<std::string>& modules, const std::vector<std::string>& cors) {
  auto server = NewServerWith(apis, &modules, "HTTP", EndpointServerConfig("http"));
  if (!server) return server.error();
  rpc::HTTPConfig cfg;
  cfg.host = host;
  cfg.port = static_cast<uint16_t>(port);
  cfg.cors = cors;
  cfg.max_connections = config_.HTTPMaxConns;
  auto endpoint = rpc::NewHTTPServer(**server, std::move(cfg));
  if (!endpoint) return endpoint.error();
  // Read back from the endpoint rather than from the arguments, so with port 0 both log messages
  // show the port actually bound.
  const std::string addr = (*endpoint)->endpoint();
  log::Info(support::GoFormat("HTTP endpoint opened: http://%s", addr));
  http_ = Endpoint{std::move(*server), std::move(*endpoint), nullptr,
                   support::GoFormat("HTTP endpoint closed: http://%s", addr)};
  return {};
}

support::Error Node::startWS(const std::string& host, int port, const std::vector<rpc::API>& apis,
                             const std::vector<std::string>& modules, const std::vector<std::string>& origins) {
  auto server = NewServerWith(apis, &modules, "WebSocket", EndpointServerConfig("ws"));
  if (!server) return server.error();
  rpc::WSConfig cfg;
  cfg.host = host;
  cfg.port = static_cast<uint16_t>(port);
  cfg.origins = origins;
  cfg.max_connections = config_.WSMaxConns;
  cfg.max_unsent = config_.RPCMaxUnsent;
  cfg.unsent_timeout = config_.RPCUnsentTimeout;
  auto endpoint = rpc::NewWSServer(**server, std::move(cfg));
  if (!endpoint) return endpoint.error();
  const std::string addr = (*endpoint)->endpoint();
  log::Info(support::GoFormat("WebSocket endpoint opened: ws://%s", addr));
  ws_ = Endpoint{std::move(*server), std::move(*endpoint), nullptr,
                 support::GoFormat("WebSocket endpoint closed: ws://%s", addr)};
  return {};
}

// A null server marks a slot as never opened, already stopped or moved from. The transport is
// stopped and destroyed before the server it feeds requests to.
void Node::Endpoint::Stop() {
  if (!server) return;
  log::Info(closed_message);
  if (http) http->Stop();
  if (ipc) ipc->Stop();
  server->Stop();
  http.reset();
  ipc.reset();
  server.reset();
}

// The thread owns the endpoint and stays in reapers_ until Stop or the destructor joins it. Call
// with rpc_mu_ held.
void Node::retire(Endpoint endpoint) {
  reapers_.emplace_back([ep = std::move(endpoint)]() mutable { ep.Stop(); });
}

support::Error Node::Stop() {
  std::unique_lock lock(mu_);
  if (!running_) return ErrNodeStopped;

  // Take the endpoints out under rpc_mu_ but stop them outside it: a request
  // in flight on one of them may be an admin call waiting for rpc_mu_.
  Endpoint ws, http, ipc;
  std::vector<std::jthread> reapers;
  {
    std::lock_guard rpc_lock(rpc_mu_);
    ws = std::move(ws_);
    http = std::move(http_);
    ipc = std::move(ipc_);
    reapers.swap(reapers_);
    // Cleared in the same locked section that empties the slots: a late StartHTTP then gets
    // ErrNodeStopped instead of opening an endpoint that this Stop would miss.
    rpc_apis_.clear();
    // The services behind the in-process server are about to stop and close
    // their stores, so it stops answering too; it stays alive for the
    // clients attached to it until the node is destroyed.
    if (inproc_) {
      inproc_->Stop();
      retired_inproc_.push_back(std::move(inproc_));
    }
  }
  ws.Stop();
  http.Stop();
  ipc.Stop();
  // Endpoints retired by admin calls may still be serving requests, so they must finish before the
  // services go away.
  reapers.clear();  // joins

  std::map<std::string, support::Error> failures;
  for (auto it = service_order_.rbegin(); it != service_order_.rend(); ++it) {
    // A failure is recorded and the loop goes on, so every service gets its Stop call.
    if (support::Error err = (*it)->Stop()) failures[ServiceTypeName(**it)] = err;
  }
  service_order_.clear();
  services_.clear();
  // Released only after the services have stopped, so another node cannot enter the directory
  // while they still use it.
  instance_dir_lock_.reset();
  running_ = false;
  stop_->Close();
  stop_.reset();

  support::Error keystore_err;
  if (!ephemeral_keystore_.empty()) {
    std::error_code ec;
    fs::remove_all(ephemeral_keystore_, ec);
    if (ec) keystore_err = support::Error::New(ec.message());
  }
  // Service failures take precedence over a failed deletion of the key store. The server part
  // stays empty, as there is no peer-to-peer server.
  if (!failures.empty()) return support::Error(std::make_shared<StopError>(support::Error(), std::move(failures)));
  return keystore_err;
}

support::Error Node::Restart() {
  // Any error from Stop ends the restart with the node stopped, even if just one service reported
  // it.
  if (support::Error err = Stop()) return err;
  return Start();
}

void Node::Wait() {
  // Keeps a share of the channel, which outlives Stop's reset of stop_. The lock is released
  // before blocking, or Stop could never take mu_.
  std::shared_ptr<support::Chan<int>> stop;
  {
    std::shared_lock lock(mu_);
    if (!running_) return;
    stop = stop_;
  }
  (void)stop->Recv();
}

support::Result<std::unique_ptr<rpc::Client>> Node::Attach() {
  // Holding mu_ as well as rpc_mu_ keeps Stop out, so inproc_ is set whenever running_ is true.
  std::shared_lock lock(mu_);
  if (!running_) return support::Fail(ErrNodeStopped);
  std::lock_guard rpc_lock(rpc_mu_);
  return rpc::DialInProc(*inproc_);
}

support::Result<std::unique_ptr<ethdb::Database>> Node::OpenDatabase(const std::string& name, int cache_mb,
                                                                      int handles) const {
  // Needs only the constant config_, so it takes no lock and does not check that the node runs.
  return OpenDatabaseAt(config_, name, cache_mb, handles);
}

std::string Node::HTTPEndpoint() const {
  std::lock_guard lock(rpc_mu_);
  return http_.http ? http_.http->endpoint() : config_.HTTPEndpoint();
}

std::string Node::WSEndpoint() const {
  std::lock_guard lock(rpc_mu_);
  return ws_.http ? ws_.http->endpoint() : config_.WSEndpoint();
}

support::Result<NodeInfo> Node::Info() const {
  std::shared_lock lock(mu_);
  if (!running_) return support::Fail(ErrNodeStopped);
  const auto pub = crypto::FromECDSAPub(node_key_.pub);
  NodeInfo info;
  // Skips the leading format byte of the uncompressed key: 65 bytes become 64, or 128 hex digits.
  info.ID = support::HexEncode(std::span<const uint8_t>(pub).subspan(1));
  info.Name = config_.NodeName();
  info.Enode = "enode://" + info.ID;
  return info;
}

support::Error Node::StartHTTP(const std::string& host, int port, const std::vector<std::string>& cors,
                               const std::vector<std::string>& modules) {
  std::lock_guard lock(rpc_mu_);
  if (http_.http) return support::Errorf("HTTP RPC already running on %s", http_.http->endpoint());
  if (rpc_apis_.empty()) return ErrNodeStopped;
  // cors and modules swap places between this method and startHTTP. Both are string lists, so the
  // compiler would not catch a mix-up; the same goes for origins in StartWS.
  return startHTTP(host, port, rpc_apis_, modules, cors);
}

std::vector<rpc::API> Node::RPCAPIs() const {
  // Returns a copy, so the caller can walk the list without holding the lock.
  std::lock_guard lock(rpc_mu_);
  return rpc_apis_;
}

support::Error Node::StopHTTP() {
  std::lock_guard lock(rpc_mu_);
  if (!http_.http) return support::Error::New("HTTP RPC not running");
  retire(std::move(http_));
  // The slot is free at once, so a new endpoint may start while the old one is still closing on
  // its own thread.
  http_ = Endpoint{};
  return {};
}

support::Error Node::StartWS(const std::string& host, int port, const std::vector<std::string>& origins,
                             const std::vector<std::string>& modules) {
  std::lock_guard lock(rpc_mu_);
  if (ws_.http) return support::Errorf("WebSocket RPC already running on %s", ws_.http->endpoint());
  if (rpc_apis_.empty()) return ErrNodeStopped;
  return startWS(host, port, rpc_apis_, modules, origins);
}

support::Error Node::StopWS() {
  std::lock_guard lock(rpc_mu_);
  if (!ws_.http) return support::Error::New("WebSocket RPC not running");
  retire(std::move(ws_));
  ws_ = Endpoint{};
  return {};
}

}  // namespace tarncore::node
