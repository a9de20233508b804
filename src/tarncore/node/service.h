// Service: what the node container constructs, starts and stops; and the
// ServiceContext each constructor is given.
//
// A service is registered as a constructor; the node calls the constructors
// in registration order at Start, and later constructors may look up earlier
// services by their concrete type:
//
//   node.Register([](node::ServiceContext& ctx) -> support::Result<std::shared_ptr<node::Service>> {
//     std::shared_ptr<eth::Ethereum> eth;
//     if (auto err = ctx.Service(&eth)) return support::Fail(err);
//     return std::make_shared<MyService>(eth);
//   });
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "support/result.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/node/config.h"
#include "tarncore/node/errors.h"
#include "tarncore/rpc/types.h"

namespace tarncore::node {

class Service {
 public:
  virtual ~Service() = default;
  // The JSON-RPC APIs the service offers; collected once at node start.
  virtual std::vector<rpc::API> APIs() = 0;
  // Called after every service was constructed (there is no peer-to-peer
  // server to hand over). A failure stops the services started before.
  virtual support::Error Start() = 0;
  // Stops the service's threads and releases its resources.
  virtual support::Error Stop() = 0;
};

using ServiceMap = std::map<std::type_index, std::shared_ptr<Service>>;

// "*pkg.Type" for a service's dynamic type, as errors name it.
std::string ServiceTypeName(const Service& service);

// What a constructor may use. Valid only during the constructor call.
class ServiceContext {
 public:
  ServiceContext(const Config& config, ServiceMap services, event::TypeMux& mux, accounts::Manager& am,
                 int default_handles)
      : config_(config), services_(std::move(services)), EventMux(mux), AccountManager(am),
        default_handles_(default_handles) {}

  // The LevelDB database at ResolvePath(name) with a cache of cache_mb
  // megabytes and handles open files (0: the node's share of the process's
  // open-files limit); an in-memory database without a data directory.
  support::Result<std::unique_ptr<ethdb::Database>> OpenDatabase(const std::string& name, int cache_mb,
                                                                 int handles) const;
  // See Config::resolvePath.
  std::string ResolvePath(const std::string& path) const { return config_.resolvePath(path); }

  // Sets *out to the service of concrete type T constructed before the
  // caller. ErrServiceUnknown when there is none.
  template <class T>
  support::Error Service(std::shared_ptr<T>* out) const {
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) return ErrServiceUnknown;
    *out = std::static_pointer_cast<T>(it->second);
    return {};
  }

 private:
  const Config& config_;
  ServiceMap services_;

 public:
  event::TypeMux& EventMux;
  accounts::Manager& AccountManager;

 private:
  int default_handles_;
};

// The database behind ServiceContext::OpenDatabase and Node::OpenDatabase.
support::Result<std::unique_ptr<ethdb::Database>> OpenDatabaseAt(const Config& config, const std::string& name,
                                                                 int cache_mb, int handles);

using ServiceConstructor = std::function<support::Result<std::shared_ptr<Service>>(ServiceContext& ctx)>;

// Raises the process's soft open-files limit (towards 2048) and returns the
// share LevelDB may use: half of the limit, leaving the rest for JSON-RPC
// connections, sockets and other files.
int MakeDatabaseHandles();

}  // namespace tarncore::node
