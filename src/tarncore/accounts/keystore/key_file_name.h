// Names of key files: "UTC--" time stamp "--" address, so that a directory
// listing sorts keys by creation time and shows whose key each file holds.
// Stored on disk: do not change.
#pragma once

#include <chrono>
#include <string>

#include "tarncore/common/types.h"

namespace tarncore::accounts::keystore {

// "UTC--2006-01-02T15-04-05.000000000Z--" followed by the address as 40
// lower-case hex digits; t is written in UTC with hyphens in the time and
// nanoseconds.
std::string KeyFileName(const common::Address& address, std::chrono::system_clock::time_point t);

}  // namespace tarncore::accounts::keystore
