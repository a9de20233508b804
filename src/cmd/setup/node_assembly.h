// Turns the command line into a node container with Quillon's backend
// service registered: the node runs with no peers and no discovery, and its
// Ethereum service uses a proof-of-work engine that accepts every seal,
// since Corvane supplies the blocks.
#pragma once

#include <memory>
#include <string>

#include "tarncore/cmd/utils/app.h"
#include "tarncore/eth/config.h"
#include "tarncore/node/config.h"
#include "tarncore/node/node.h"

namespace cmd::setup {

struct EthstatsConfig {
  std::string URL;
};

struct tarnConfig {
  tarncore::eth::Config Eth;
  tarncore::node::Config Node;
  EthstatsConfig Ethstats;
};

struct ConfiguredNode {
  std::unique_ptr<tarncore::node::Node> node;
  tarnConfig config;
};

// The defaults, named "quillon" (the instance directory), with "eth" added
// to the HTTP and WebSocket modules and IPC on "tarn.ipc"; the node flags
// applied; no peers and no discovery. Then the node container is created
// ("Failed to create the protocol stack: %v" is fatal) and the Ethereum
// flags applied, with no peers and the fake proof-of-work engine.
ConfiguredNode makeConfigNode(const tarncore::cmd::utils::Context& ctx);

// makeConfigNode, then the backend service registered with a Corvane RPC
// client of the "corvane_addr" flag. Fatal: "Failed to register the OBRI
// application service: %v".
ConfiguredNode MakeFullNode(const tarncore::cmd::utils::Context& ctx);

}  // namespace cmd::setup
