// The "net" namespace, answered by the node itself: there is no peer-to-peer
// network, so it always listens and never has peers.
#pragma once

#include <cstdint>
#include <string>

#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/rpc/service.h"

namespace ethereum {

class NetRPCService {
 public:
  explicit NetRPCService(uint64_t network_version) : networkVersion(network_version) {}

  static void RpcMethods(tarncore::rpc::MethodTable<NetRPCService>& t) {
    t.Method("Listening", &NetRPCService::Listening)
        .Method("PeerCount", &NetRPCService::PeerCount)
        .Method("Version", &NetRPCService::Version);
  }

  // net_listening: true.
  bool Listening() { return true; }
  // net_peerCount: "0x0".
  tarncore::common::hexutil::Uint PeerCount() { return tarncore::common::hexutil::Uint{0}; }
  // net_version: the network identifier in decimal, as a string.
  std::string Version() { return std::to_string(networkVersion); }

 private:
  const uint64_t networkVersion;
};

}  // namespace ethereum
