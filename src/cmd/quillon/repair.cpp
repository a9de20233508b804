/*
 * Rebuilds the chain database in place and proves the result by opening it once. RepairChainData
 * returns its failures as errors, and RepairCommand turns them into the end of the process. The
 * path comes from ChainDataDir, the same one init uses.
 */
#include "cmd/quillon/repair.h"

#include <filesystem>

#include "cmd/quillon/init_genesis.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/log/logger.h"

namespace cmd::quillon {

support::Error RepairChainData(const std::string& datadir) {
  const std::string path = ChainDataDir(datadir);
  std::error_code ec;
  // A missing path stops here, before LevelDB is asked to repair it.
  if (!std::filesystem::is_directory(path, ec)) return support::Errorf("no chain database at %s", path);
  tarncore::log::Info("Repairing the chain database", "path", path);
  if (support::Error err = tarncore::ethdb::LDBDatabase::Repair(path)) {
    return support::Errorf("repairing %s failed: %v", path, err);
  }
  // Opened just as a check and closed at once.
  auto db = tarncore::ethdb::LDBDatabase::Open(path, 0, 0);
  if (!db) return support::Errorf("the repaired database does not open: %v", db.error());
  (*db)->Close();
  return {};
}

support::Error RepairCommand(tarncore::cmd::utils::Context& ctx) {
  if (support::Error err = RepairChainData(ctx.String("datadir"))) tarncore::cmd::utils::Fatalf("%v", err);
  tarncore::log::Info("Repaired the chain database; what was unreadable is gone, so check the chain's head "
                      "(eth_blockNumber) against Corvane's before serving");
  return {};
}

}  // namespace cmd::quillon
