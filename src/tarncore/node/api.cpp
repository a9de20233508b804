/*
 * Implements the node's own RPC services and hands them out through NodeAPIs as receivers for the
 * admin, debug and web3 namespaces. Each receiver registers its methods by name in RpcMethods.
 * Those for admin and web3 hold a reference to the Node and ask it for configuration, status or
 * endpoint control, so the Node must outlive them. The debug receiver needs no node: it takes a
 * metrics snapshot, which WriteMetricsTree turns from slash-separated names into nested JSON.
 */
#include "tarncore/node/api.h"

#include <map>
#include <optional>
#include <string>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json_codec.h"
#include "support/metrics.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/node/node.h"
#include "tarncore/rpc/service.h"

namespace tarncore::node {

namespace {

// "a, b,c" → {"a", "b", "c"}; empty items are dropped.
std::vector<std::string> SplitAndTrim(const std::string& input) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound is inclusive so that empty input and a trailing comma still go through the loop as
  // an empty item, which is then dropped. After the last item start is size + 1, which ends the
  // loop.
  while (start <= input.size()) {
    size_t end = input.find(',', start);
    if (end == std::string::npos) end = input.size();
    std::string item = input.substr(start, end - start);
    const auto first = item.find_first_not_of(" \t\r\n");
    const auto last = item.find_last_not_of(" \t\r\n");
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

// Checks the form "enode://<128 hex digits>@host:port[?discport=n]".
support::Error ParseEnode(const std::string& url) {
  constexpr std::string_view kScheme = "enode://";
  if (!url.starts_with(kScheme)) return support::Error::New("invalid URL scheme, want \"enode\"");
  const std::string rest = url.substr(kScheme.size());
  const auto at = rest.find('@');
  if (at == std::string::npos) return support::Error::New("does not contain node ID");
  const std::string id = rest.substr(0, at);
  if (id.size() != 128 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return support::Errorf("invalid node ID (%s)", "wrong length, want 128 hex chars");
  }
  // Without a "?" find returns npos, and the length is still far larger than the text, so substr
  // stops at its end. With one, the query is cut off and not checked.
  const std::string hostport = rest.substr(at + 1, rest.find('?', at + 1) - at - 1);
  // Searches from the right because an IPv6 host has colons of its own: "[::1]:30303" splits
  // before 30303.
  const auto colon = hostport.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostport.size() ||
      hostport.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return support::Errorf("invalid port");
  }
  return {};
}

class PrivateAdminAPI {
 public:
  explicit PrivateAdminAPI(Node& node) : node_(node) {}

  static void RpcMethods(rpc::MethodTable<PrivateAdminAPI>& t) {
    t.Method("AddPeer", &PrivateAdminAPI::AddPeer)
        .Method("RemovePeer", &PrivateAdminAPI::RemovePeer)
        .Method("StartRPC", &PrivateAdminAPI::StartRPC)
        .Method("StopRPC", &PrivateAdminAPI::StopRPC)
        .Method("StartWS", &PrivateAdminAPI::StartWS)
        .Method("StopWS", &PrivateAdminAPI::StopWS);
  }

  // This node has no peer-to-peer server: a valid peer URL is answered with
  // false, as no peer can be added or removed.
  support::Result<bool> AddPeer(std::string url) { return PeerOp(url); }
  support::Result<bool> RemovePeer(std::string url) { return PeerOp(url); }

  // An omitted host, port or cors falls back to the configuration, and an empty configured host to
  // "localhost". Omitted apis are passed on as an empty list, not as a configured one. An empty
  // cors text counts as given and replaces the configured origins with an empty list.
  support::Result<bool> StartRPC(std::optional<std::string> host, std::optional<int> port,
                                 std::optional<std::string> cors, std::optional<std::string> apis) {
    const Config& c = node_.config();
    std::string h = host ? *host : (c.HTTPHost.empty() ? "localhost" : c.HTTPHost);
    if (support::Error err = node_.StartHTTP(h, port.value_or(c.HTTPPort), cors ? SplitAndTrim(*cors) : c.HTTPCors,
                                             apis ? SplitAndTrim(*apis) : std::vector<std::string>{})) {
      return support::Fail(err);
    }
    return true;
  }
  support::Result<bool> StopRPC() {
    if (support::Error err = node_.StopHTTP()) return support::Fail(err);
    return true;
  }
  // Uses the same fallbacks as StartRPC, but from the WebSocket settings.
  support::Result<bool> StartWS(std::optional<std::string> host, std::optional<int> port,
                                std::optional<std::string> allowed_origins, std::optional<std::string> apis) {
    const Config& c = node_.config();
    std::string h = host ? *host : (c.WSHost.empty() ? "localhost" : c.WSHost);
    if (support::Error err =
            node_.StartWS(h, port.value_or(c.WSPort), allowed_origins ? SplitAndTrim(*allowed_origins) : c.WSOrigins,
                          apis ? SplitAndTrim(*apis) : std::vector<std::string>{})) {
      return support::Fail(err);
    }
    return true;
  }
  support::Result<bool> StopWS() {
    if (support::Error err = node_.StopWS()) return support::Fail(err);
    return true;
  }

 private:
  support::Result<bool> PeerOp(const std::string& url) {
    // Info serves as the test for a running node. It comes before the URL check, so a stopped node
    // answers ErrNodeStopped even for a malformed URL.
    if (!node_.Info()) return support::Fail(ErrNodeStopped);
    if (support::Error err = ParseEnode(url)) return support::Fail(support::Errorf("invalid enode: %v", err));
    return false;
  }

  Node& node_;
};

// A list that is always empty: this node has no peers.
struct NoPeers {};
void ToJson(support::JsonWriter& w, const NoPeers&) { w.BeginArray().EndArray(); }

class PublicAdminAPI {
 public:
  explicit PublicAdminAPI(Node& node) : node_(node) {}

  static void RpcMethods(rpc::MethodTable<PublicAdminAPI>& t) {
    t.Method("Peers", &PublicAdminAPI::Peers)
        .Method("NodeInfo", &PublicAdminAPI::NodeInfo)
        .Method("Datadir", &PublicAdminAPI::Datadir);
  }

  support::Result<NoPeers> Peers() {
    if (!node_.Info()) return support::Fail(ErrNodeStopped);
    return NoPeers{};
  }
  // The return type needs its namespace, because inside this class the plain name NodeInfo means
  // the method.
  support::Result<node::NodeInfo> NodeInfo() { return node_.Info(); }
  std::string Datadir() { return node_.DataDir(); }

 private:
  Node& node_;
};

class PublicDebugAPI {
 public:
  static void RpcMethods(rpc::MethodTable<PublicDebugAPI>& t) { t.Method("Metrics", &PublicDebugAPI::Metrics); }

  support::RawJson Metrics(bool raw) {
    // The writer fills out.text in place, so out has to be declared before it.
    support::RawJson out;
    support::JsonWriter w(out.text);
    WriteMetricsTree(w, support::metrics::Snapshot(), raw);
    return out;
  }
};

class PublicWeb3API {
 public:
  explicit PublicWeb3API(Node& node) : node_(node) {}

  static void RpcMethods(rpc::MethodTable<PublicWeb3API>& t) {
    t.Method("ClientVersion", &PublicWeb3API::ClientVersion).Method("Sha3", &PublicWeb3API::Sha3);
  }

  std::string ClientVersion() { return node_.config().NodeName(); }

  // TODO: take common::hexutil::Bytes once hexutil has its JSON functions.
  support::Result<std::string> Sha3(support::RawJson input) {
    // The argument arrives as undecoded JSON; the hash is taken over the decoded bytes, not over
    // the characters of the hex text.
    common::hexutil::Bytes data;
    if (support::Error err = data.UnmarshalJSON(input.text)) return support::Fail(err);
    const auto hash = crypto::Keccak256(data.value);
    return common::hexutil::Encode(hash);
  }

 private:
  Node& node_;
};

}  // namespace

namespace {

// One segment of a metric name. A node can have both a reading and children, as when "a" and "a/b"
// are both metrics.
struct MetricsNode {
  std::optional<support::metrics::Reading> reading;
  std::map<std::string, MetricsNode> children;
};

// With raw set, values are written as JSON numbers, in an object where there are two of them;
// otherwise each reading becomes a single string for people to read.
void WriteReading(support::JsonWriter& w, const support::metrics::Reading& r, bool raw) {
  using Kind = support::metrics::Reading::Kind;
  switch (r.kind) {
    case Kind::kCounter:
    case Kind::kGauge:
      if (raw) {
        w.Int(r.count);
      } else {
        w.String(std::to_string(r.count));
      }
      break;
    case Kind::kMeter:
      if (raw) {
        w.BeginObject().Key("events").Int(r.count).Key("total").Int(r.total).EndObject();
      } else {
        w.String(support::GoFormat("%d events, %d total", r.count, r.total));
      }
      break;
    case Kind::kTimer:
      if (raw) {
        w.BeginObject().Key("count").Int(r.count).Key("totalNs").Int(r.total).EndObject();
      } else {
        // The guard avoids dividing by zero before the first call. The division drops the
        // fraction: 7 ns over 2 calls gives a mean of 3.
        w.String(support::GoFormat("%d calls, mean %dns", r.count, r.count ? r.total / r.count : 0));
      }
      break;
    case Kind::kHistogram:
      if (raw) {
        w.BeginObject().Key("count").Int(r.count).Key("sum").Int(r.total).EndObject();
      } else {
        w.String(support::GoFormat("%d observations, mean %d", r.count, r.count ? r.total / r.count : 0));
      }
      break;
  }
}

// A node without children must have a reading, as it is dereferenced unchecked. WriteMetricsTree
// ensures this: each path ends by setting one, and an empty root is handled before the call.
void WriteMetricsNode(support::JsonWriter& w, const MetricsNode& node, bool raw) {
  if (node.children.empty()) {
    WriteReading(w, *node.reading, raw);
    return;
  }
  w.BeginObject();
  // The node's own reading moves under "value" to make room for its children: counters a = 1 and
  // a/b = 2 come out as {"a":{"value":"1","b":"2"}} when raw is false.
  if (node.reading) {
    w.Key("value");
    WriteReading(w, *node.reading, raw);
  }
  for (const auto& [name, child] : node.children) {
    w.Key(name);
    WriteMetricsNode(w, child, raw);
  }
  w.EndObject();
}

}  // namespace

void WriteMetricsTree(support::JsonWriter& w, const std::map<std::string, support::metrics::Reading>& readings,
                      bool raw) {
  MetricsNode root;
  for (const auto& [name, reading] : readings) {
    MetricsNode* node = &root;
    // Descends one segment per pass, creating nodes as needed, and leaves by the break after the
    // last one. For "chain/inserts" the first pass finds the slash at 5 and enters "chain"; the
    // second starts at 6, finds none and ends on "inserts".
    for (size_t start = 0;;) {
      const size_t end = name.find('/', start);
      node = &node->children[name.substr(start, end == std::string::npos ? std::string::npos : end - start)];
      if (end == std::string::npos) break;
      start = end + 1;
    }
    node->reading = reading;
  }
  // With no metrics the root has neither children nor a reading, so it must not reach
  // WriteMetricsNode; the answer is an empty object.
  if (root.children.empty()) {
    w.BeginObject().EndObject();
    return;
  }
  WriteMetricsNode(w, root, raw);
}

// The admin namespace is listed twice because its two receivers differ in the last flag: false for
// the one that starts and stops endpoints, true for the one that only answers queries.
std::vector<rpc::API> NodeAPIs(Node& node) {
  return {
      {"admin", "1.0", rpc::MakeReceiver(std::make_shared<PrivateAdminAPI>(node)), false},
      {"admin", "1.0", rpc::MakeReceiver(std::make_shared<PublicAdminAPI>(node)), true},
      {"debug", "1.0", rpc::MakeReceiver(std::make_shared<PublicDebugAPI>()), true},
      {"web3", "1.0", rpc::MakeReceiver(std::make_shared<PublicWeb3API>(node)), true},
  };
}

}  // namespace tarncore::node
