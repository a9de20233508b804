// The program's global flags, in help order: node flags, RPC flags, then
// Quillon's own.
#pragma once

#include <string>
#include <vector>

#include "tarncore/cmd/utils/app.h"

namespace cmd::setup {

// Default data directory: $HOME/.ethereum ("" when there is no home).
std::string DefaultDataDir();

// Every global flag with its default and usage text.
std::vector<tarncore::cmd::utils::Flag> GlobalFlags();

}  // namespace cmd::setup
