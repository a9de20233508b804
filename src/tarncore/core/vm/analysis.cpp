#include "tarncore/core/vm/analysis.h"

#include <algorithm>
#include <cstring>

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {

bool EndsBlock(uint8_t op, const Operation& o) {
  return !o.valid || (o.dynamic && !RunsInBlock(op)) || o.halts || o.jumps || op == GAS;
}

CodeAnalysis Analyze(std::span<const uint8_t> code, const JumpTable& table) {
  CodeAnalysis a;
  a.padded.assign(code.size() + 33, 0);
  if (!code.empty()) std::memcpy(a.padded.data(), code.data(), code.size());
  a.jumpdests = CodeBitmap(code);
  a.blocks.resize(code.size() + 1);

  // The instructions of the block being walked that charge extra where they
  // run, with the gas before each.
  std::vector<std::pair<size_t, uint64_t>> accesses;
  size_t pc = 0;
  while (pc <= code.size()) {
    // One block from pc: walk until an instruction ends it or a JUMPDEST
    // starts the next one.
    const size_t start = pc;
    uint64_t gas = 0;
    int32_t change = 0, req = 0, max = 0;
    accesses.clear();
    for (;;) {
      const uint8_t op = a.padded[pc];
      const Operation& o = table[op];
      if (o.valid && RunsInBlock(op)) accesses.push_back({pc, gas});
      const int32_t pops = o.pops;
      const int32_t pushes = params::MaxStackHeight + o.pops - o.max_stack;
      req = std::max(req, pops - change);
      change += pushes - pops;
      max = std::max(max, change);
      gas += o.constant_gas;
      pc += IsPush(static_cast<OpCode>(op)) ? op - PUSH1 + 2 : 1;
      if (EndsBlock(op, o) || pc > code.size() || a.padded[pc] == JUMPDEST) break;
    }
    const auto clamp = [](uint64_t g) { return static_cast<uint32_t>(std::min<uint64_t>(g, UINT32_MAX)); };
    for (const auto& [at, before] : accesses) a.blocks[at].gas = clamp(gas - before);
    a.blocks[start] = {clamp(gas), req, max};
    // Past the end the code reads as STOP: one last block there is enough.
    if (pc > code.size()) break;
  }
  return a;
}

}  // namespace tarncore::core::vm
