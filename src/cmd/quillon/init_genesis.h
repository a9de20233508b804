// The `init` command: writes the genesis block and chain configuration of a
// genesis JSON file into the chain database of the data directory, so that
// the node finds them when it starts.
#pragma once

#include <string>
#include <vector>

#include "support/result.h"
#include "tarncore/cmd/utils/app.h"
#include "tarncore/common/types.h"

namespace cmd::quillon {

// The chain database of a data directory (the node uses the same path).
std::string ChainDataDir(const std::string& datadir);

// Reads the genesis file named by args[0] (further arguments are ignored),
// opens or creates the chain database under datadir and writes the genesis
// there, or checks that the same genesis is already there. Returns the
// genesis hash, or an error whose text is the command's failure message:
//   "must supply path to genesis JSON file"
//   "Failed to read genesis file: %v"
//   "invalid genesis file: %v"
//   "Cannot determine default data directory, please set manually (--datadir)"
//   "could not open database: %v"
//   "failed to write genesis block: %v"
// The database is closed before this returns.
support::Result<tarncore::common::Hash> InitGenesis(const std::vector<std::string>& args, const std::string& datadir);

// The command's action: InitGenesis with the "datadir" flag; logs the hash,
// or ends the process through Fatalf with the failure message.
support::Error InitCommand(tarncore::cmd::utils::Context& ctx);

}  // namespace cmd::quillon
