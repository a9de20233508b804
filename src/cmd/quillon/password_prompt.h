// Reading a password from the user.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace cmd::quillon {

// Prints prompt on standard output and reads one line from standard input,
// without its line ending. On a terminal the typed characters are not echoed
// (the terminal's mode is restored before this returns); otherwise the line
// is read as it comes, so a password can be piped in. Errors: "EOF" when the
// input ends before a line, or the terminal's error.
support::Result<std::string> PromptPassword(std::string_view prompt);

}  // namespace cmd::quillon
