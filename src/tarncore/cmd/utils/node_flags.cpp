/*
 * Copies the node flags that were given into the node configuration, with one helper each for the
 * HTTP and WebSocket endpoints. List-valued flags pass through SplitAndTrim, and limits are
 * clamped before they become unsigned.
 */
#include "tarncore/cmd/utils/node_flags.h"

#include <algorithm>
#include <chrono>

namespace tarncore::cmd::utils {

namespace {

// The IPv4 loopback address that "rpc" and "ws" listen on unless told otherwise.
constexpr const char* kLoopback = "127.0.0.1";

// A host already in cfg wins. "rpcaddr" counts only when "rpc" is true and no host is configured;
// the port, module and limit flags apply either way.
void setHTTP(const Context& ctx, node::Config& cfg) {
  if (ctx.Bool("rpc") && cfg.HTTPHost.empty()) {
    cfg.HTTPHost = kLoopback;
    if (ctx.IsSet("rpcaddr")) cfg.HTTPHost = ctx.String("rpcaddr");
  }
  if (ctx.IsSet("rpcport")) cfg.HTTPPort = static_cast<int>(ctx.Int("rpcport"));
  if (ctx.IsSet("rpccorsdomain")) cfg.HTTPCors = SplitAndTrim(ctx.String("rpccorsdomain"));
  if (ctx.IsSet("rpcapi")) cfg.HTTPModules = SplitAndTrim(ctx.String("rpcapi"));
  // Clamped while still signed, because -1 cast to size_t would become a huge limit. The two
  // unsent settings below have a floor of 1 instead of 0.
  if (ctx.IsSet("rpcmaxconns")) cfg.HTTPMaxConns = static_cast<size_t>(std::max<int64_t>(0, ctx.Int("rpcmaxconns")));
  if (ctx.IsSet("rpcmaxunsent")) cfg.RPCMaxUnsent = static_cast<size_t>(std::max<int64_t>(1, ctx.Int("rpcmaxunsent")));
  if (ctx.IsSet("rpcunsenttimeout")) {
    cfg.RPCUnsentTimeout = std::chrono::seconds(std::max<int64_t>(1, ctx.Int("rpcunsenttimeout")));
  }
}

void setWS(const Context& ctx, node::Config& cfg) {
  if (ctx.Bool("ws") && cfg.WSHost.empty()) {
    cfg.WSHost = kLoopback;
    if (ctx.IsSet("wsaddr")) cfg.WSHost = ctx.String("wsaddr");
  }
  if (ctx.IsSet("wsport")) cfg.WSPort = static_cast<int>(ctx.Int("wsport"));
  if (ctx.IsSet("wsorigins")) cfg.WSOrigins = SplitAndTrim(ctx.String("wsorigins"));
  if (ctx.IsSet("wsapi")) cfg.WSModules = SplitAndTrim(ctx.String("wsapi"));
  if (ctx.IsSet("wsmaxconns")) cfg.WSMaxConns = static_cast<size_t>(std::max<int64_t>(0, ctx.Int("wsmaxconns")));
}

}  // namespace

// Walks from comma to comma: for "eth, net" the first piece ends at 3, the next starts at 4 and
// loses its blank. An empty value gives one empty piece, not an empty list.
std::vector<std::string> SplitAndTrim(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = piece.find_first_not_of(" \t\r\n");
    const size_t last = piece.find_last_not_of(" \t\r\n");
    // A piece of white space only has no first character to keep, and substr at npos would throw.
    out.push_back(first == std::string::npos ? std::string() : piece.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void SetNodeConfig(const Context& ctx, node::Config& cfg) {
  if (ctx.Bool("ipcdisable")) cfg.IPCPath.clear();
  if (ctx.IsSet("ipcmaxconns")) cfg.IPCMaxConns = static_cast<size_t>(std::max<int64_t>(0, ctx.Int("ipcmaxconns")));
  setHTTP(ctx, cfg);
  setWS(ctx, cfg);
  if (ctx.IsSet("datadir")) cfg.DataDir = ctx.String("datadir");
  if (ctx.IsSet("keystore")) cfg.KeyStoreDir = ctx.String("keystore");
  if (ctx.IsSet("nousb")) cfg.NoUSB = true;
}

}  // namespace tarncore::cmd::utils
