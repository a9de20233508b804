/*
 * Opens databases for services and formats node error texts. A service constructor's request
 * passes through the context, which fills in a default handle count, to OpenDatabaseAt, which
 * chooses memory or LevelDB by whether a data directory is configured.
 */
#include "tarncore/node/service.h"

#include <filesystem>
#include <typeinfo>

#include "support/go_format.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/log/logger.h"
#include "tarncore/node/dir_lock.h"
#include "tarncore/rpc/service.h"

namespace tarncore::node {

std::string ServiceTypeName(const Service& service) { return rpc::TypeNameOf(typeid(service)); }

support::Error DuplicateServiceError(const std::string& kind) {
  return support::Errorf("duplicate service: %v", kind);
}

// The separator goes before every entry but the first, so two failures read "server: X, services:
// map[a:E1 b:E2]".
std::string StopError::Text() const {
  std::string services = "map[";
  bool first = true;
  for (const auto& [kind, err] : Services) {
    if (!first) services += " ";
    first = false;
    services += kind + ":" + err.Text();
  }
  services += "]";
  return support::GoFormat("server: %v, services: %v", Server, services);
}

// A failure is logged but not passed on, so the caller carries on with 0. A limit of 2048 yields
// 1024.
int MakeDatabaseHandles() {
  auto limit = ethdb::RaiseOpenFilesLimit(2048);
  if (!limit) {
    log::Warn("Failed to raise file descriptor allowance", "err", limit.error());
    return 0;  // LevelDB's own minimum
  }
  return static_cast<int>(*limit / 2);
}

support::Result<std::unique_ptr<ethdb::Database>> OpenDatabaseAt(const Config& config, const std::string& name,
                                                                 int cache_mb, int handles) {
  // Without a data directory, name, cache_mb and handles are ignored, and each call creates a new
  // database object.
  if (config.DataDir.empty()) return std::unique_ptr<ethdb::Database>(std::make_unique<ethdb::MemDatabase>());
  const std::string path = config.resolvePath(name);
  // LevelDB creates the database directory, not its parents.
  if (support::Error err = MkdirAll(std::filesystem::path(path).parent_path().string(), 0700)) {
    return support::Fail(err);
  }
  auto db = ethdb::LDBDatabase::Open(path, cache_mb, handles);
  if (!db) return support::Fail(db.error());
  return std::unique_ptr<ethdb::Database>(std::move(*db));
}

support::Result<std::unique_ptr<ethdb::Database>> ServiceContext::OpenDatabase(const std::string& name, int cache_mb,
                                                                               int handles) const {
  // If the default is 0 as well, 0 is what reaches LDBDatabase::Open.
  return OpenDatabaseAt(config_, name, cache_mb, handles ? handles : default_handles_);
}

}  // namespace tarncore::node
