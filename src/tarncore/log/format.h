// Line formats: the terminal form for people and logfmt for machines.
//
// Terminal:  "INFO [12-15|05:46:33] message<pad to 40> key=value key2=value2\n"
// Logfmt:    "t=2026-12-15T05:46:33+0000 lvl=info msg=message key=value\n"
//
// Values in both are padded to the widest value printed so far for their key
// (except the last of a line), so columns line up across lines; the widths
// are remembered process-wide.
#pragma once

#include <string>
#include <string_view>

#include "tarncore/log/handler.h"

namespace tarncore::log {

Format TerminalFormat(bool use_color);
Format LogfmtFormat();

// Quotes and escapes s as logfmt needs; returns s unchanged when it is safe.
std::string EscapeString(std::string_view s);
// The text of one value; term selects the terminal form where a value has one.
std::string FormatLogfmtValue(const support::LogValue& v, bool term);

}  // namespace tarncore::log
