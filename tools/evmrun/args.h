// Readers for evmrun's argument values. Each returns a value or an error
// whose text names the argument (what) and says what is wrong with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"
#include "support/uint256.h"

namespace evmrun {

// Bytes written as hex digits (an optional "0x"; spaces and newlines are
// ignored), or "@path" for a file holding such text ("@-" reads standard
// input). Empty text is no bytes.
support::Result<std::vector<uint8_t>> ReadHexArg(std::string_view what, std::string_view arg);

// A 256-bit number in decimal or "0x" hex.
support::Result<support::Uint256> ParseWord(std::string_view what, std::string_view text);

// A 64-bit number in decimal or "0x" hex.
support::Result<uint64_t> ParseUint64(std::string_view what, std::string_view text);

// A storage slot "KEY=VALUE", both 256-bit numbers.
support::Result<std::pair<support::Uint256, support::Uint256>> ParseStorageSlot(std::string_view text);

}  // namespace evmrun
