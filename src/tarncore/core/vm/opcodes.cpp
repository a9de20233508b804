/*
 * Translates between opcode bytes and their mnemonics through one table that is filled from the
 * opcode list on first use. Printing indexes an array by byte, and parsing looks a name up in a
 * map whose keys point into that array. The pseudo-opcodes are put into the array only after the
 * map has been filled, so they can be printed but not parsed.
 */
#include "tarncore/core/vm/opcodes.h"

#include <array>
#include <unordered_map>

#include "support/go_format.h"

namespace tarncore::core::vm {
namespace {

// The keys of ops are views of the strings in names, so a copied or moved table would have keys
// pointing into the old object. The names entered in ops must also stay unchanged once the map is
// filled.
struct NameTable {
  std::array<std::string, 256> names;
  std::unordered_map<std::string_view, OpCode> ops;

  NameTable() {
// #name turns the row's first column into a string, so the mnemonic is spelled exactly as the
// enumerator. The columns after the byte are swallowed by the variadic part.
#define QUILLON_OPCODE_NAME(name, byte, ...) names[byte] = #name;
    QUILLON_OPCODES(QUILLON_OPCODE_NAME)
#undef QUILLON_OPCODE_NAME
    for (int op = 0; op < 256; ++op)
      if (!names[op].empty()) ops.emplace(names[op], static_cast<OpCode>(op));
    // Named for printing only: not reachable from their names.
    names[PUSH] = "PUSH";
    names[DUP] = "DUP";
    names[SWAP] = "SWAP";
  }
};

const NameTable& Names() {
  // Built in place on the first call, and the language makes that initialization happen once even
  // with several threads. It then lives to the end of the program, which keeps the views in ops
  // valid.
  static const NameTable table;
  return table;
}

}  // namespace

std::string OpCodeString(OpCode op) {
  // An OpCode is one byte, so the index cannot leave the 256 entries.
  const std::string& name = Names().names[op];
  if (name.empty()) return support::GoFormat("Missing opcode 0x%x", static_cast<int>(op));
  return name;
}

// The match is exact, including upper case. Unknown names, the pseudo-opcodes and the "Missing
// opcode" texts all give nullopt.
std::optional<OpCode> StringToOp(std::string_view name) {
  const auto& ops = Names().ops;
  auto it = ops.find(name);
  if (it == ops.end()) return std::nullopt;
  return it->second;
}

}  // namespace tarncore::core::vm
