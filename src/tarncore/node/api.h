// The APIs the node serves itself: admin (private: peers and endpoints;
// public: peers, nodeInfo, datadir), debug (public: metrics) and web3.
#pragma once

#include <memory>
#include <vector>

#include "tarncore/rpc/types.h"

namespace tarncore::node {

class Node;

// The node's own APIs, in the order they are registered. They refer to node,
// which must outlive every server they are registered with.
std::vector<rpc::API> NodeAPIs(Node& node);

}  // namespace tarncore::node
