// The quillon command line: the command table and the before-hook.
#pragma once

#include "tarncore/cmd/utils/app.h"

namespace cmd::quillon {

// The application with its flags, commands (init, version) and hooks.
tarncore::cmd::utils::App MakeApp(const std::string& program_path);

}  // namespace cmd::quillon
