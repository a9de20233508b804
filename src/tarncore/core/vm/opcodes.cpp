#include "tarncore/core/vm/opcodes.h"

#include <array>
#include <unordered_map>

#include "support/go_format.h"

namespace tarncore::core::vm {
namespace {

struct NameTable {
  std::array<std::string, 256> names;
  std::unordered_map<std::string_view, OpCode> ops;

  NameTable() {
    auto set = [&](int op, std::string name) { names[op] = std::move(name); };
    const char* arith[] = {"STOP", "ADD", "MUL", "SUB", "DIV", "SDIV", "MOD", "SMOD",
                           "ADDMOD", "MULMOD", "EXP", "SIGNEXTEND"};
    for (int i = 0; i < 12; ++i) set(i, arith[i]);
    const char* logic[] = {"LT", "GT", "SLT", "SGT", "EQ", "ISZERO", "AND", "OR", "XOR", "NOT", "BYTE"};
    for (int i = 0; i < 11; ++i) set(0x10 + i, logic[i]);
    set(0x20, "SHA3");
    const char* env[] = {"ADDRESS", "BALANCE", "ORIGIN", "CALLER", "CALLVALUE", "CALLDATALOAD",
                         "CALLDATASIZE", "CALLDATACOPY", "CODESIZE", "CODECOPY", "GASPRICE",
                         "EXTCODESIZE", "EXTCODECOPY"};
    for (int i = 0; i < 13; ++i) set(0x30 + i, env[i]);
    const char* block[] = {"BLOCKHASH", "COINBASE", "TIMESTAMP", "NUMBER", "DIFFICULTY", "GASLIMIT"};
    for (int i = 0; i < 6; ++i) set(0x40 + i, block[i]);
    const char* flow[] = {"POP", "MLOAD", "MSTORE", "MSTORE8", "SLOAD", "SSTORE",
                          "JUMP", "JUMPI", "PC", "MSIZE", "GAS", "JUMPDEST"};
    for (int i = 0; i < 12; ++i) set(0x50 + i, flow[i]);
    for (int i = 0; i < 32; ++i) set(0x60 + i, "PUSH" + std::to_string(i + 1));
    for (int i = 0; i < 16; ++i) set(0x80 + i, "DUP" + std::to_string(i + 1));
    for (int i = 0; i < 16; ++i) set(0x90 + i, "SWAP" + std::to_string(i + 1));
    for (int i = 0; i < 5; ++i) set(0xa0 + i, "LOG" + std::to_string(i));
    const char* sys[] = {"CREATE", "CALL", "CALLCODE", "RETURN", "DELEGATECALL"};
    for (int i = 0; i < 5; ++i) set(0xf0 + i, sys[i]);
    set(0xff, "SELFDESTRUCT");
    for (int op = 0; op < 256; ++op)
      if (!names[op].empty()) ops.emplace(names[op], static_cast<OpCode>(op));
    // Named for printing only: not reachable from their names.
    set(0xb0, "PUSH");
    set(0xb1, "DUP");
    set(0xb2, "SWAP");
  }
};

const NameTable& Names() {
  static const NameTable table;
  return table;
}

}  // namespace

std::string OpCodeString(OpCode op) {
  const std::string& name = Names().names[op];
  if (name.empty()) return support::GoFormat("Missing opcode 0x%x", static_cast<int>(op));
  return name;
}

std::optional<OpCode> StringToOp(std::string_view name) {
  const auto& ops = Names().ops;
  auto it = ops.find(name);
  if (it == ops.end()) return std::nullopt;
  return it->second;
}

}  // namespace tarncore::core::vm
