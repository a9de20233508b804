// Config: the settings of the Ethereum service, with the defaults of
// DefaultConfig.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/tx_pool_config.h"
#include "tarncore/eth/gasprice/gasprice.h"
#include "tarncore/internal/ethapi/config.h"

namespace tarncore::eth {

// How the chain is synchronised from peers (peers never come here; only
// light mode is refused by New).
enum class SyncMode : int { kFull = 0, kFast = 1, kLight = 2 };

struct Config {
  // The genesis to write or check; none: the stored one.
  std::optional<core::Genesis> Genesis;
  // What net_version answers; 0: the chain configuration's chain id.
  uint64_t NetworkId = 0;
  int SyncMode = static_cast<int>(SyncMode::kFast);
  int LightServ = 0;    // above 0 reserves peer slots for light clients
  int LightPeers = 20;
  int MaxPeers = 0;
  bool SkipBcVersionCheck = false;  // skip the chain database's version check
  int DatabaseHandles = 0;          // 0: the node's share of the open-files limit
  int DatabaseCache = 128;          // MB
  common::Address Etherbase;
  int MinerThreads = 0;
  std::vector<uint8_t> ExtraData;
  support::BigInt GasPrice = support::BigInt::FromUint64(18'000'000'000ULL);  // 18 gwei
  std::string EthashCacheDir = "ethash";
  int EthashCachesInMem = 2;
  int EthashCachesOnDisk = 3;
  std::string EthashDatasetDir;  // DefaultConfig: $HOME/.ethash
  int EthashDatasetsInMem = 1;
  int EthashDatasetsOnDisk = 2;
  core::TxPoolConfig TxPool = core::DefaultTxPoolConfig;
  gasprice::Config GPO;  // Default unset: GasPrice
  bool EnablePreimageRecording = false;
  std::string DocRoot;
  bool PowFake = false;
  bool PowTest = false;
  bool PowShared = false;
  // What one JSON-RPC request may cost (gas, run time, answer sizes); never
  // written to or read from configuration files.
  internal::ethapi::ApiConfig Api;
};

Config DefaultConfig();

}  // namespace tarncore::eth
