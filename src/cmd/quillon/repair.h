// The `repair` command: rebuilds a damaged chain database from the files
// LevelDB can still read. The node never repairs on its own: a repair keeps
// what is readable and drops the rest, so it is the operator's choice.
#pragma once

#include <string>

#include "support/error.h"
#include "tarncore/cmd/utils/app.h"

namespace cmd::quillon {

// Repairs the chain database of datadir and checks that it opens again.
// Errors: "no chain database at %s", the repair's or the open's failure.
support::Error RepairChainData(const std::string& datadir);

// The command's action: RepairChainData with the "datadir" flag; ends the
// process through Fatalf on failure.
support::Error RepairCommand(tarncore::cmd::utils::Context& ctx);

}  // namespace cmd::quillon
