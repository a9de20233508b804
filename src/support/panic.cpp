/*
 * Reports a fatal message on standard error, then ends the process without running destructors or
 * exit handlers.
 */
#include "support/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace support {

void Panic(std::string_view message) {
  std::string line = "panic: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace support
