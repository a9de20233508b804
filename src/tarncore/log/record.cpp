/*
 * Looks up a level's short name, aligned name and terminal colour in one table indexed by the
 * level's number.
 */
#include "tarncore/log/record.h"

#include "support/panic.h"

namespace tarncore::log {
namespace {
struct LvlInfo {
  const char* name;
  const char* aligned;
  int color;
};
// Rows must keep the order of the Lvl values: kWarn is 2, so row 2 is "warn".
constexpr LvlInfo kLevels[] = {
    {"crit", "CRIT ", 35}, {"eror", "ERROR", 31}, {"warn", "WARN ", 33},
    {"info", "INFO ", 32}, {"dbug", "DEBUG", 36}, {"trce", "TRACE", 34},
};
const LvlInfo& Info(Lvl l) {
  const int i = static_cast<int>(l);
  // Guards the table index against integers cast to Lvl from outside 0 to 5.
  if (i < 0 || i > 5) support::Panic("bad level");
  return kLevels[i];
}
}  // namespace

const char* LvlString(Lvl l) { return Info(l).name; }
const char* LvlAlignedString(Lvl l) { return Info(l).aligned; }
int LvlColor(Lvl l) { return Info(l).color; }

}  // namespace tarncore::log
