// The APIs the node serves itself: admin (private: peers and endpoints;
// public: peers, nodeInfo, datadir), debug (public: metrics) and web3.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/json_writer.h"
#include "support/metrics.h"
#include "tarncore/rpc/types.h"

namespace tarncore::node {

class Node;

// The node's own APIs, in the order they are registered. They refer to node,
// which must outlive every server they are registered with.
std::vector<rpc::API> NodeAPIs(Node& node);

// The readings as debug_metrics answers them: a tree of objects split at
// each "/" of the names ("txpool/pending/discard" is
// {"txpool": {"pending": {"discard": …}}}). raw: a counter is its number, a
// meter {"events", "total"}, a timer {"count", "totalNs"}; otherwise each is
// a text ("12", "3 events, 1024 total", "5 calls, mean 2000ns"). A name
// that is also a prefix of others keeps its own reading under "value".
void WriteMetricsTree(support::JsonWriter& w, const std::map<std::string, support::metrics::Reading>& readings,
                      bool raw);

}  // namespace tarncore::node
