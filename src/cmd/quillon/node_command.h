// The node command, the program's default action: starts the node container
// with the Ethereum backend service (JSON-RPC endpoints, chain, pool,
// forwarding to Corvane), unlocks the accounts named on the command line,
// builds the consensus application on the chain's head, serves it to
// Corvane over OBRI, and runs until SIGINT or SIGTERM.
//
// On a signal: "captured <signal>, exiting...", the OBRI server stops, then
// the node container (services, chain, pool and database closed), then the
// process exits with status 1. A stop that takes longer than
// kShutdownTimeout is abandoned and the process exits all the same. Further
// signals while stopping count down ("Already shutting down, interrupt more
// to panic."); the tenth aborts the process.
#pragma once

#include <chrono>

#include "support/error.h"
#include "tarncore/cmd/utils/app.h"

namespace cmd::quillon {

inline constexpr std::chrono::seconds kShutdownTimeout{30};

// Returns only with an error of the command line; every other end of the
// node exits the process (see above).
support::Error NodeCommand(tarncore::cmd::utils::Context& ctx);

}  // namespace cmd::quillon
