// Config: what the node container is told at creation, and the paths and
// names derived from it (instance directory, resource paths, endpoints,
// node name, node key).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::node {

// Resource names in the data directory.
inline constexpr const char* datadirDefaultKeyStore = "keystore";
inline constexpr const char* datadirPrivateKey = "nodekey";
inline constexpr const char* datadirStaticNodes = "static-nodes.json";
inline constexpr const char* datadirTrustedNodes = "trusted-nodes.json";
inline constexpr const char* datadirNodeDatabase = "nodes";

// The peer-to-peer settings. This node runs no peer-to-peer server; the
// settings are carried for configuration dumps and for the node key.
struct P2PConfig {
  std::optional<crypto::PrivateKey> PrivateKey;  // the node key; loaded or made at start when unset
  int MaxPeers = 25;
  int MaxPendingPeers = 0;
  bool NoDiscovery = false;
  bool DiscoveryV5 = false;
  std::string DiscoveryV5Addr = ":30304";
  std::string Name;
  std::vector<std::string> BootstrapNodes;
  std::vector<std::string> BootstrapNodesV5;
  std::vector<std::string> StaticNodes;
  std::vector<std::string> TrustedNodes;
  std::string NetRestrict;
  std::string NodeDatabase;
  std::string ListenAddr = ":30303";
  std::string NAT = "any";
  bool NoDial = false;
};

struct Config {
  // Instance name; names the instance directory. Empty: the executable's name.
  std::string Name;
  std::string UserIdent;  // appended to the node name when set
  std::string Version;    // appended to the node name when set
  // Data directory; empty keeps everything in memory or in temporary
  // directories.
  std::string DataDir;
  P2PConfig P2P;
  // Key store directory; empty: the data directory's "keystore" (or a
  // temporary directory, deleted at stop, without a data directory).
  std::string KeyStoreDir;
  bool UseLightweightKDF = false;  // scrypt N 4096, P 6 instead of N 262144, P 1
  bool NoUSB = false;              // no hardware wallets are supported either way
  // IPC socket. Empty disables IPC; a bare file name lives in the data
  // directory (the temporary directory without one); any other path is used
  // as it stands.
  std::string IPCPath;
  // Most connections each endpoint keeps open at once; 0: no cap.
  size_t IPCMaxConns = 250;
  size_t HTTPMaxConns = 250;
  size_t WSMaxConns = 250;
  // Bytes a connection of any endpoint may hold for a client that does not
  // read its answers before it is closed (see rpc::kDefaultMaxUnsent).
  size_t RPCMaxUnsent = 4 * 1024 * 1024;
  // How long such a client then has to take the answer being written (see
  // rpc::kDefaultUnsentTimeout).
  std::chrono::milliseconds RPCUnsentTimeout = std::chrono::seconds(5);
  std::string HTTPHost;  // empty disables HTTP
  int HTTPPort = 8545;   // 0 picks a free port
  std::vector<std::string> HTTPCors;
  std::vector<std::string> HTTPModules = {"net", "web3"};
  std::string WSHost;    // empty disables WebSocket
  int WSPort = 8546;     // 0 picks a free port
  std::vector<std::string> WSOrigins;
  std::vector<std::string> WSModules = {"net", "web3"};

  // The instance name (see Name). Ends the process when it is empty.
  std::string name() const;
  // The node's name: instance name, "/" UserIdent, "/v" Version, then the
  // platform and the compiler ("quillon/v0.3.0/linux-amd64/gcc12.2.0").
  std::string NodeName() const;
  // DataDir joined with the instance name; empty without a data directory.
  std::string instanceDir() const;
  // An absolute path as it is; empty without a data directory; otherwise the
  // path in the instance directory (or at the top of the data directory for
  // the old top-level resources of an instance named "tarn", when there).
  std::string resolvePath(const std::string& path) const;

  // The IPC socket path, or empty when IPC is off.
  std::string IPCEndpoint() const;
  // "host:port", or empty when the endpoint is off.
  std::string HTTPEndpoint() const;
  std::string WSEndpoint() const;

  // The configured node key; else a fresh one without a data directory;
  // else the instance directory's "nodekey", made and stored (mode 0600)
  // when missing or unreadable. A key that cannot be stored is logged and
  // used anyway.
  crypto::PrivateKey NodeKey() const;
};

// The defaults (as the table of fields gives them).
Config DefaultConfig();

// $HOME/.ethereum (the home directory from the password database without
// HOME); empty when no home directory is known.
std::string DefaultDataDir();

// The user's home directory, or empty.
std::string HomeDir();

}  // namespace tarncore::node
