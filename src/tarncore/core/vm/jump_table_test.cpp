// Opcode names and the instruction sets of the rule sets.
#include "tarncore/core/vm/jump_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "tarncore/core/vm/opcodes.h"

namespace tarncore::core::vm {
namespace {

// Prints the name of each of the 256 byte values and parses it back. A name that does not parse is
// no failure inside the loop, so only the two totals after it catch a lost name.
TEST(JumpTable, NamesRoundTrip) {
  int named = 0, reachable = 0;
  for (int op = 0; op < 256; ++op) {
    const std::string name = OpCodeString(static_cast<OpCode>(op));
    if (name.rfind("Missing opcode", 0) == 0) continue;
    ++named;
    if (const auto back = StringToOp(name)) {
      ++reachable;
      EXPECT_EQ(*back, op) << name;
    }
  }
  EXPECT_EQ(named, 152);
  EXPECT_EQ(reachable, 149);  // the three pseudo-opcodes print but do not parse
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0x0c)), "Missing opcode 0xc");
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0xfe)), "Missing opcode 0xfe");
  EXPECT_EQ(OpCodeString(SHA3), "SHA3");
  EXPECT_EQ(OpCodeString(SELFDESTRUCT), "SELFDESTRUCT");
  EXPECT_EQ(OpCodeString(static_cast<OpCode>(0x7f)), "PUSH32");
  EXPECT_EQ(OpCodeString(PUSH), "PUSH");
  EXPECT_EQ(StringToOp("PUSH"), std::nullopt);
  EXPECT_EQ(StringToOp("DUP16"), DUP16);
  // 0x60 and PUSH32 (0x7f) are the two ends of the push range; DUP1 at 0x80 is the first byte past
  // it.
  EXPECT_TRUE(IsPush(static_cast<OpCode>(0x60)) && IsPush(PUSH32) && !IsPush(DUP1));
}

TEST(JumpTable, RuleSetsDefineTheirInstructions) {
  using params::Fork;
  // Each rule set's count of defined opcodes, and the ones it adds.
  struct Case {
    Fork fork;
    int valid;
    // Relative to the row before, not to the preceding fork: Byzantium's 134 is EIP158's 130 plus
    // these four.
    std::vector<OpCode> added;
  };
  // Rows must stay in fork order, because each added opcode is also checked to be undefined in the
  // row before.
  const Case cases[] = {
      {Fork::Frontier, 129, {}},
      {Fork::Homestead, 130, {DELEGATECALL}},
      {Fork::EIP158, 130, {}},
      {Fork::Byzantium, 134, {RETURNDATASIZE, RETURNDATACOPY, STATICCALL, REVERT}},
      {Fork::Constantinople, 139, {SHL, SHR, SAR, EXTCODEHASH, CREATE2}},
      {Fork::Petersburg, 139, {}},
      {Fork::Istanbul, 141, {CHAINID, SELFBALANCE}},
      {Fork::London, 142, {BASEFEE}},
      {Fork::Shanghai, 143, {PUSH0}},
      {Fork::Cancun, 148, {TLOAD, TSTORE, MCOPY, BLOBHASH, BLOBBASEFEE}},
      {Fork::Prague, 148, {}},
      {Fork::Osaka, 149, {CLZ}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const JumpTable& t = InstructionSet(cases[i].fork);
    int valid = 0;
    for (int op = 0; op < 256; ++op) valid += t[op].valid;
    EXPECT_EQ(valid, cases[i].valid) << params::ForkName(cases[i].fork);
    for (OpCode op : cases[i].added) {
      EXPECT_TRUE(t[op].valid) << OpCodeString(op);
      if (i > 0) {
        EXPECT_FALSE(InstructionSet(cases[i - 1].fork)[op].valid) << OpCodeString(op);
      }
    }
  }
  // Every named real opcode is defined under the last rule set.
  const JumpTable& latest = InstructionSet(Fork::Osaka);
  for (int op = 0; op < 256; ++op) {
    const auto name = OpCodeString(static_cast<OpCode>(op));
    // The equality works both ways: a byte whose printed name does not parse, pseudo-opcodes
    // included, must also be undefined in the table.
    EXPECT_EQ(latest[op].valid, StringToOp(name).has_value()) << name;
  }
  const JumpTable& homestead = InstructionSet(Fork::Homestead);
  for (OpCode op : {STOP, RETURN, SELFDESTRUCT}) EXPECT_TRUE(homestead[op].halts) << OpCodeString(op);
  EXPECT_TRUE(latest[REVERT].halts);
  for (OpCode op : {JUMP, JUMPI}) EXPECT_TRUE(homestead[op].jumps) << OpCodeString(op);
  EXPECT_FALSE(homestead[CALL].halts || homestead[CALL].jumps);
  // One entry fewer than CALL's 7, since DELEGATECALL takes no value; its memory function reads
  // down to Back(5), the sixth entry.
  EXPECT_EQ(homestead[DELEGATECALL].pops, 6);
  EXPECT_EQ(latest[STATICCALL].pops, 6);
  EXPECT_EQ(latest[CREATE2].pops, 4);
  EXPECT_EQ(homestead[CALL].pops, 7);
}

// The repriced state reads cost their gas table's price, as constant gas.
TEST(JumpTable, StateReadsArePricedByTheGasTable) {
  using params::Fork;
  // All of these come before Berlin. From Berlin on NewInstructionSet marks the four reads dynamic
  // for the cold surcharge, so a later fork here would fail the last check. Before Constantinople
  // EXTCODEHASH is undefined and passes that check with the default Operation.
  for (Fork f : {Fork::Frontier, Fork::EIP150, Fork::EIP158, Fork::Constantinople, Fork::Istanbul}) {
    const JumpTable& t = InstructionSet(f);
    const params::GasTable& gt = params::GasTableFor(f);
    EXPECT_EQ(t[SLOAD].constant_gas, gt.SLoad);
    EXPECT_EQ(t[BALANCE].constant_gas, gt.Balance);
    EXPECT_EQ(t[EXTCODESIZE].constant_gas, gt.ExtcodeSize);
    for (OpCode op : {SLOAD, BALANCE, EXTCODESIZE, EXTCODEHASH}) EXPECT_FALSE(t[op].dynamic) << OpCodeString(op);
  }
  // The loop compares two values from the same gas table, so a wrong price there would pass it;
  // these literals pin the prices themselves.
  EXPECT_EQ(InstructionSet(Fork::EIP150)[SLOAD].constant_gas, 200u);
  // EIP-1884.
  EXPECT_EQ(InstructionSet(Fork::Constantinople)[EXTCODEHASH].constant_gas, 400u);
  EXPECT_EQ(InstructionSet(Fork::Istanbul)[SLOAD].constant_gas, 800u);
  EXPECT_EQ(InstructionSet(Fork::Istanbul)[BALANCE].constant_gas, 700u);
  EXPECT_EQ(InstructionSet(Fork::Istanbul)[EXTCODEHASH].constant_gas, 700u);
  EXPECT_EQ(InstructionSet(Fork::Istanbul)[SELFBALANCE].constant_gas, 5u);
}

}  // namespace
}  // namespace tarncore::core::vm
