// Log levels and records.
#pragma once

#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "support/log_value.h"

namespace tarncore::log {

// Lower is more severe. Values are part of the verbosity flag's meaning.
enum class Lvl : int { kCrit = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// "crit", "eror", "warn", "info", "dbug", "trce".
const char* LvlString(Lvl l);
// Five characters: "CRIT ", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE".
const char* LvlAlignedString(Lvl l);
// The ANSI colour code used on terminals.
int LvlColor(Lvl l);

using Ctx = std::vector<support::LogValue>;

struct Record {
  std::chrono::system_clock::time_point Time;
  log::Lvl Lvl = log::Lvl::kInfo;
  std::string Msg;
  // Alternating keys and values, normalised to an even count.
  log::Ctx Ctx;
  // The code that called the logging operation.
  std::source_location Call;
};

}  // namespace tarncore::log
