/*
 * Copies the flags that were given into the Ethereum service's configuration, after filling an
 * unset etherbase from the key store. The database handle count comes from the caller and is
 * always overwritten, and the trie generation limit goes to process-wide state rather than into
 * cfg.
 */
#include "tarncore/cmd/utils/eth_flags.h"

#include <algorithm>

#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/core/state/account.h"
#include "tarncore/log/logger.h"

namespace tarncore::cmd::utils {

namespace {

void setEtherbase(accounts::keystore::KeyStore* ks, eth::Config& cfg) {
  // The all-zero address means unset; a configured etherbase wins over the key store.
  if (cfg.Etherbase != common::Address{}) return;
  if (ks != nullptr) {
    const auto accounts = ks->Accounts();
    if (!accounts.empty()) {
      cfg.Etherbase = accounts.front().Address;
      return;
    }
  }
  log::Warn("No etherbase set and no accounts found as default");
}

void setGPO(const Context& ctx, eth::gasprice::Config& gpo) {
  if (ctx.IsSet("gpoblocks")) gpo.Blocks = static_cast<int>(ctx.Int("gpoblocks"));
  if (ctx.IsSet("gpopercentile")) gpo.Percentile = static_cast<int>(ctx.Int("gpopercentile"));
}

}  // namespace

void SetEthConfig(const Context& ctx, accounts::keystore::KeyStore* ks, int database_handles, eth::Config& cfg) {
  setEtherbase(ks, cfg);
  setGPO(ctx, cfg.GPO);
  if (ctx.IsSet("cache")) cfg.DatabaseCache = static_cast<int>(ctx.Int("cache"));
  cfg.DatabaseHandles = database_handles;
  if (ctx.IsSet("networkid")) cfg.NetworkId = ctx.Uint64("networkid");
  if (ctx.IsSet("gasprice")) cfg.GasPrice = ctx.BigInt("gasprice");
  if (ctx.IsSet("vmdebug")) cfg.EnablePreimageRecording = ctx.Bool("vmdebug");
  // Read without IsSet, so a registered default counts too. The limit is 16 bits wide: 70000 is
  // cut to 65535, and zero or less changes nothing.
  const int64_t gens = ctx.Int("trie-cache-gens");
  if (gens > 0) core::state::SetMaxTrieCacheGen(static_cast<uint16_t>(std::min<int64_t>(gens, 0xffff)));
}

}  // namespace tarncore::cmd::utils
