/*
 * Builds the node in two stages: makeConfigNode fills the configuration and creates the container,
 * and MakeFullNode registers on it a factory that joins the Ethereum backend to a Corvane client.
 * Settings are layered: defaults first, then the flags, then the values that flags must not
 * change. A failure to create the node or to register the service goes to Fatalf, not back to the
 * caller.
 */
#include "cmd/setup/node_assembly.h"

#include "corvane/rpc/lib/client/uri_client.h"
#include "ethereum/backend.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/cmd/utils/eth_flags.h"
#include "tarncore/cmd/utils/node_flags.h"

namespace cmd::setup {

using tarncore::cmd::utils::Fatalf;

ConfiguredNode makeConfigNode(const tarncore::cmd::utils::Context& ctx) {
  ConfiguredNode out;
  tarnConfig& cfg = out.config;
  cfg.Eth = tarncore::eth::DefaultConfig();
  cfg.Node = tarncore::node::DefaultConfig();
  cfg.Node.Name = "quillon";
  cfg.Node.HTTPModules.push_back("eth");
  cfg.Node.WSModules.push_back("eth");
  cfg.Node.IPCPath = "tarn.ipc";

  tarncore::cmd::utils::SetNodeConfig(ctx, cfg.Node);
  // Set after SetNodeConfig so that no flag can bring peers or discovery back, and before
  // Node::New, which takes this configuration.
  cfg.Node.P2P.MaxPeers = 0;
  cfg.Node.P2P.NoDiscovery = true;

  auto node = tarncore::node::Node::New(cfg.Node);
  if (!node) Fatalf("Failed to create the protocol stack: %v", node.error());
  out.node = std::move(*node);

  // The key store comes from the node's account manager, so the Ethereum flags have to wait until
  // the node exists. Without a key store backend, ks is null.
  auto stores = out.node->AccountManager().Backends<tarncore::accounts::keystore::KeyStore>();
  tarncore::accounts::keystore::KeyStore* ks = stores.empty() ? nullptr : stores.front().get();
  tarncore::cmd::utils::SetEthConfig(ctx, ks, tarncore::node::MakeDatabaseHandles(), cfg.Eth);
  cfg.Eth.MaxPeers = 0;
  cfg.Eth.PowFake = true;
  return out;
}

ConfiguredNode MakeFullNode(const tarncore::cmd::utils::Context& ctx) {
  ConfiguredNode out = makeConfigNode(ctx);
  const std::string corvane_addr = ctx.String("corvane_addr");
  // The factory captures copies of the configuration and the address, so it depends on no local of
  // this function when the node calls it.
  const tarncore::eth::Config eth_config = out.config.Eth;
  support::Error err = out.node->Register(
      [eth_config, corvane_addr](tarncore::node::ServiceContext& sctx)
          -> support::Result<std::shared_ptr<tarncore::node::Service>> {
        auto client = corvane::rpc::lib::client::NewURIClient(corvane_addr);
        if (!client) return support::Fail(client.error());
        auto backend = ethereum::NewBackend(
            sctx, eth_config, std::make_unique<corvane::rpc::lib::client::URIClient>(std::move(*client)));
        if (!backend) return support::Fail(backend.error());
        return std::shared_ptr<tarncore::node::Service>(std::move(*backend));
      });
  if (err) Fatalf("Failed to register the OBRI application service: %v", err);
  return out;
}

}  // namespace cmd::setup
