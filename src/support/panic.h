// Panic: the end of the process for programming errors and impossible states.
#pragma once

#include <string_view>

namespace support {

// Writes "panic: " and the message to standard error, then exits with
// status 2. Nothing recovers from it.
[[noreturn]] void Panic(std::string_view message);

}  // namespace support
