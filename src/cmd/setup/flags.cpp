/*
 * Supplies the table of global command line flags as plain data and works out the one default that
 * depends on the machine. GlobalFlags builds a new list on each call and asks DefaultDataDir for
 * the datadir entry, so that default follows the home directory found at that moment. Nothing here
 * parses arguments, checks a value or keeps state. Other code picks flags by name, as the log
 * set-up does with "verbosity", so renaming an entry means changing its readers too.
 */
#include "cmd/setup/flags.h"

#include <filesystem>

namespace cmd::setup {

using tarncore::cmd::utils::Flag;
using tarncore::cmd::utils::FlagKind;

std::string DefaultDataDir() {
  const std::string home = tarncore::cmd::utils::HomeDir();
  // Joining an empty home with ".ethereum" would give a relative path, and the data would land in
  // whatever directory the program was started from. The empty string lets a caller tell that
  // there is no default.
  if (home.empty()) return "";
  // The path operator adds a separator only where one is needed: "/home/u" and "/home/u/" both
  // give "/home/u/.ethereum". The directory is neither created nor checked here.
  return (std::filesystem::path(home) / ".ethereum").string();
}

// The order of the entries is the order of the help, so a new flag belongs in its group and not
// simply at the end.
std::vector<Flag> GlobalFlags() {
  // Each entry gives the name, the kind of value, the default as text and the usage line. Numbers
  // are written as strings too, and must fit their kind: 18000000000 for gasprice is beyond 32
  // bits, and 4194304 for rpcmaxunsent is 4 * 1024 * 1024 bytes. Switches carry an empty default.
  // The listeners default to different ports (8545, 8546, 46658, 6060), so they can run together
  // on one host; keep a new default clear of these.
  return {
      // Node flags.
      {"datadir", FlagKind::kDirectory, DefaultDataDir(), "Data directory for the databases and keystore"},
      {"keystore", FlagKind::kDirectory, "", "Directory for the keystore (default = inside the datadir)"},
      {"nousb", FlagKind::kBool, "", "Disables monitoring for and managing USB hardware wallets"},
      {"cache", FlagKind::kInt, "128", "Megabytes of memory allocated to internal caching (min 16MB / database forced)"},
      {"trie-cache-gens", FlagKind::kInt, "120", "Number of trie node generations to keep in memory"},
      {"unlock", FlagKind::kString, "", "Comma separated list of accounts to unlock"},
      {"password", FlagKind::kString, "", "Password file to use for non-interactive password input"},
      {"vmdebug", FlagKind::kBool, "", "Record information useful for VM and contract debugging"},
      {"nocompaction", FlagKind::kBool, "", "Disables db compaction after import"},
      {"gpoblocks", FlagKind::kInt, "10", "Number of recent blocks to check for gas prices"},
      {"gpopercentile", FlagKind::kInt, "50",
       "Suggested gas price is the given percentile of a set of recent transaction gas prices"},
      {"targetgaslimit", FlagKind::kUint64, "100000000",
       "Target gas limit sets the artificial target gas floor for the blocks to mine"},
      {"networkid", FlagKind::kUint64, "0", "Network identifier answered by net_version (0 = the chain id)"},
      {"gasprice", FlagKind::kBigInt, "18000000000", "Minimal gas price to accept for mining a transaction"},
      // RPC flags.
      {"rpc", FlagKind::kBool, "", "Enable the HTTP-RPC server"},
      {"rpcaddr", FlagKind::kString, "localhost", "HTTP-RPC server listening interface"},
      {"rpcport", FlagKind::kInt, "8545", "HTTP-RPC server listening port"},
      {"rpccorsdomain", FlagKind::kString, "",
       "Comma separated list of domains from which to accept cross origin requests (browser enforced; "
       "\"http://localhost:*\" accepts every port)"},
      {"rpcapi", FlagKind::kString, "", "API's offered over the HTTP-RPC interface"},
      {"rpcmaxconns", FlagKind::kInt, "250", "Most connections the HTTP-RPC server keeps open at once (0 = no limit)"},
      {"rpcmaxunsent", FlagKind::kInt, "4194304",
       "Bytes of answers a client that does not read may hold on an HTTP, WS or IPC connection before it is closed"},
      {"rpcunsenttimeout", FlagKind::kInt, "5",
       "Seconds a WS or IPC client past --rpcmaxunsent has to take the answer being written before it is closed"},
      {"ipcdisable", FlagKind::kBool, "", "Disable the IPC-RPC server"},
      {"ipcmaxconns", FlagKind::kInt, "250", "Most connections the IPC-RPC server keeps open at once (0 = no limit)"},
      {"ws", FlagKind::kBool, "", "Enable the WS-RPC server"},
      {"wsaddr", FlagKind::kString, "localhost", "WS-RPC server listening interface"},
      {"wsport", FlagKind::kInt, "8546", "WS-RPC server listening port"},
      {"wsapi", FlagKind::kString, "", "API's offered over the WS-RPC interface"},
      {"wsorigins", FlagKind::kString, "", "Origins from which to accept websockets requests"},
      {"wsmaxconns", FlagKind::kInt, "250", "Most connections the WS-RPC server keeps open at once (0 = no limit)"},
      // Quillon's flags.
      {"corvane_addr", FlagKind::kString, "tcp://localhost:46657",
       "This is the address that quillon will use to connect to the corvane core node. Please provide a port."},
      // The OBRI server has no authentication: listen on loopback unless told otherwise.
      {"obri_laddr", FlagKind::kString, "tcp://127.0.0.1:46658",
       "This is the address that the OBRI server will use to listen to incoming connection from corvane core."},
      {"obri_protocol", FlagKind::kString, "socket", "socket | grpc"},
      {"verbosity", FlagKind::kInt, "3",
       "Logging verbosity: 0=silent, 1=error, 2=warn, 3=info, 4=core, 5=debug, 6=detail"},
      {"config", FlagKind::kString, "", "TOML configuration file"},
      {"metrics", FlagKind::kBool, "",
       "Collect metrics and serve /metrics (Prometheus), /health and the status page on the metrics listener"},
      // The status page answers public JSON-RPC: loopback unless told otherwise.
      {"metrics.addr", FlagKind::kString, "127.0.0.1", "Metrics listener interface"},
      {"metrics.port", FlagKind::kInt, "6060", "Metrics listener port"},
      {"health.maxblockage", FlagKind::kInt, "60",
       "Seconds without a block from Corvane after which /health answers 503"},
  };
}

}  // namespace cmd::setup
