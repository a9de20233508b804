/*
 * Copies one flag, or its default when not given, into process-wide state and reports success.
 */
#include "tarncore/cmd/utils/network.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::cmd::utils {

support::Error SetupNetwork(const Context& ctx) {
  params::SetTargetGasLimit(ctx.Uint64("targetgaslimit"));
  return {};
}

}  // namespace tarncore::cmd::utils
