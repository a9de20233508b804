// Network-wide settings taken from the command line before any command runs.
#pragma once

#include "support/error.h"
#include "tarncore/cmd/utils/app.h"

namespace tarncore::cmd::utils {

// Sets the process-wide target gas limit from the "targetgaslimit" flag.
support::Error SetupNetwork(const Context& ctx);

}  // namespace tarncore::cmd::utils
