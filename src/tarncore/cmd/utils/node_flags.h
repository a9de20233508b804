// The command-line flags that configure the node container: data and key
// store directories, IPC, HTTP and WebSocket endpoints. A flag that is not
// given leaves the configuration's value as it is.
#pragma once

#include <string>
#include <vector>

#include "tarncore/cmd/utils/app.h"
#include "tarncore/node/config.h"

namespace tarncore::cmd::utils {

// Applies the node flags to cfg: the peer-to-peer settings (none are
// registered, so their defaults stay), IPC ("ipcdisable"), HTTP ("rpc",
// "rpcaddr", "rpcport", "rpccorsdomain", "rpcapi"), WebSocket ("ws",
// "wsaddr", "wsport", "wsorigins", "wsapi"), "datadir", "keystore" and
// "nousb".
void SetNodeConfig(const Context& ctx, node::Config& cfg);

// Splits a comma-separated flag value, trimming white space around each
// piece; empty pieces stay ("a, ,b" gives "a", "", "b").
std::vector<std::string> SplitAndTrim(const std::string& value);

}  // namespace tarncore::cmd::utils
