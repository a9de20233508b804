// The command-line flags that configure the Ethereum service: coinbase
// default, gas price oracle, database cache and handles, gas price,
// preimage recording and the trie's cache generations. A flag that is not
// given leaves the configuration's value as it is.
#pragma once

#include "tarncore/cmd/utils/app.h"
#include "tarncore/eth/config.h"

namespace tarncore::accounts::keystore {
class KeyStore;
}  // namespace tarncore::accounts::keystore

namespace tarncore::cmd::utils {

// Applies the flags to cfg. ks (may be null) supplies the coinbase when none
// is configured: its first account; without accounts the warning "No
// etherbase set and no accounts found as default" is logged. The database
// gets database_handles open files. "trie-cache-gens" above 0 sets the
// process-wide limit of trie node generations kept in memory.
void SetEthConfig(const Context& ctx, accounts::keystore::KeyStore* ks, int database_handles, eth::Config& cfg);

}  // namespace tarncore::cmd::utils
