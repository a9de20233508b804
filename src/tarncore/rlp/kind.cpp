/*
 * Turns an item kind into text; a value outside the enum prints its number.
 */
#include "tarncore/rlp/kind.h"

namespace tarncore::rlp {

std::string KindString(Kind k) {
  switch (k) {
    case Kind::Byte: return "Byte";
    case Kind::String: return "String";
    case Kind::List: return "List";
  }
  return "Unknown(" + std::to_string(static_cast<int>(k)) + ")";
}

}  // namespace tarncore::rlp
