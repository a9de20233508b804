// Opcode names and the instruction sets of the rule sets.
#include "tarncore/core/vm/jump_table.h"

#include <gtest/gtest.h>

#include "tarncore/core/vm/opcodes.h"

namespace tarncore::core::vm {
namespace {

// Walks all 256 byte values and checks that the opcode list, OpCodeString and StringToOp agree
// with each other. The counter is an int because a one-byte counter would wrap from 255 to 0 and
// the loop would not end.
TEST(JumpTable, NamesRoundTrip) {
  int named = 0, reachable = 0;
  for (int op = 0; op < 256; ++op) {
    const std::string name = OpCodeString(static_cast<OpCode>(op));
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. It
    // drops the bytes that have no mnemonic.
    if (name.rfind("Missing opcode", 0) == 0) continue;
    ++named;
    // Parsing back may fail for a named byte, which is why the two counters are kept apart. When
    // it succeeds it must give the byte the name came from.
    if (const auto back = StringToOp(name)) {
      ++reachable;
      EXPECT_EQ(*back, op) << name;
    }
  }
  // The opcode list has 130 rows; PUSH, DUP and SWAP are named on top of them, giving 133. Adding
  // an instruction raises both this count and the next one by one.
  EXPECT_EQ(named, 133);
  EXPECT_EQ(reachable, 130);  // the three pseudo-opcodes print but do not parse
  // The hex number is not padded: byte 0x0c prints as 0xc.
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0x0c)), "Missing opcode 0xc");
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0xfe)), "Missing opcode 0xfe");
  EXPECT_EQ(OpCodeString(SHA3), "SHA3");
  EXPECT_EQ(OpCodeString(SELFDESTRUCT), "SELFDESTRUCT");
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0x7f)), "PUSH32");
  EXPECT_EQ(OpCodeString(PUSH), "PUSH");
  EXPECT_EQ(StringToOp("PUSH"), std::nullopt);
  EXPECT_EQ(StringToOp("DUP16"), DUP16);
  // 0x60 and PUSH32 (0x7f) are the two ends of the inclusive range, and DUP1 (0x80) is the first
  // byte after it.
  EXPECT_TRUE(IsPush(static_cast<OpCode>(0x60)) && IsPush(PUSH32) && !IsPush(DUP1));
}

// Compares the two rule sets opcode by opcode with the opcode list, using StringToOp to decide
// which bytes are real instructions. Both sets use the same gas table, so only the homestead flag
// differs between them.
TEST(JumpTable, RuleSetsDefineTheirInstructions) {
  const JumpTable& frontier = *InstructionSet(false, params::GasTableHomestead);
  const JumpTable& homestead = *InstructionSet(true, params::GasTableHomestead);
  int frontier_valid = 0, homestead_valid = 0;
  for (int op = 0; op < 256; ++op) {
    // valid is a bool, so each defined opcode adds exactly 1.
    frontier_valid += frontier[op].valid;
    homestead_valid += homestead[op].valid;
    // Every named real opcode is defined (DELEGATECALL from Homestead on).
    const auto name = OpCodeString(static_cast<OpCode>(op));
    // Being named is not enough here: PUSH, DUP and SWAP print a mnemonic but have no instruction.
    // StringToOp gives nullopt for them and for the "Missing opcode" texts, which leaves the real
    // ones.
    const bool real = StringToOp(name).has_value();
    EXPECT_EQ(homestead[op].valid, real) << name;
    EXPECT_EQ(frontier[op].valid, real && op != DELEGATECALL) << name;
  }
  // 130 rows in the opcode list less DELEGATECALL, the one row marked Homestead, leaves 129 for
  // Frontier.
  EXPECT_EQ(frontier_valid, 129);
  EXPECT_EQ(homestead_valid, 130);
  for (OpCode op : {STOP, RETURN, SELFDESTRUCT}) EXPECT_TRUE(homestead[op].halts) << OpCodeString(op);
  for (OpCode op : {JUMP, JUMPI}) EXPECT_TRUE(homestead[op].jumps) << OpCodeString(op);
  // A call runs another frame and then the calling frame goes on with its next instruction, so
  // neither flag is set.
  EXPECT_FALSE(homestead[CALL].halts || homestead[CALL].jumps);
  // DELEGATECALL takes no value operand, hence one stack entry fewer than CALL.
  EXPECT_EQ(homestead[DELEGATECALL].pops, 6);
  EXPECT_EQ(homestead[CALL].pops, 7);
}

// The repriced state reads cost their gas table's price, as constant gas.
TEST(JumpTable, StateReadsArePricedByTheGasTable) {
  // Eight different prices, so an opcode that read the wrong field of the gas table would show up
  // as a wrong number.
  const params::GasTable odd{1, 2, 3, 4, 5, 6, 7, 8};
  // InstructionSet knows only the gas tables of the known rule sets, so this one gives null and
  // its table has to come from NewInstructionSet.
  EXPECT_EQ(InstructionSet(true, odd), nullptr);
  const JumpTable built = NewInstructionSet(false, odd);
  // Runs the same checks on a table built on the spot without Homestead and on a shared one with
  // it, so the pricing is seen to follow the gas table in both.
  for (const JumpTable* t : {&built, InstructionSet(true, params::GasTableEIP158)}) {
    // The address of the table under test tells which gas table it was made from.
    const params::GasTable& gt = t == &built ? odd : params::GasTableEIP158;
    EXPECT_EQ((*t)[SLOAD].constant_gas, gt.SLoad);
    EXPECT_EQ((*t)[BALANCE].constant_gas, gt.Balance);
    EXPECT_EQ((*t)[EXTCODESIZE].constant_gas, gt.ExtcodeSize);
    // No dynamic gas and no memory function: the constant price is all that these opcodes cost.
    for (OpCode op : {SLOAD, BALANCE, EXTCODESIZE}) EXPECT_FALSE((*t)[op].dynamic) << OpCodeString(op);
  }
  EXPECT_EQ((*InstructionSet(false, params::GasTableHomesteadGasRepriceFork))[SLOAD].constant_gas, 200u);
}

}  // namespace
}  // namespace tarncore::core::vm
