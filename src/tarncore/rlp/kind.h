// The three kinds of encoded item.
#pragma once

#include <cstdint>
#include <string>

namespace tarncore::rlp {

enum class Kind : int {
  Byte = 0,    // a single byte below 0x80, which is its own encoding
  String = 1,  // a byte string with a header
  List = 2,    // a list of items with a header
};

// "Byte", "String", "List", else "Unknown(%d)".
std::string KindString(Kind k);

}  // namespace tarncore::rlp
