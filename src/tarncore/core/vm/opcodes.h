// Opcodes of the virtual machine: the one list every other table is made
// from (the OpCode enum, the mnemonics, the instruction sets of the rule
// sets and the interpreter's dispatch table), so that an instruction is
// added in one line here plus its function in instructions.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarncore::core::vm {

// X(name, byte, first rule set (a params::Fork), pops, pushes, constant gas, dynamic gas
//   function, memory size function, flags, instruction), in byte order.
// The gas columns are read in jump_table.cpp, which names the functions; a
// constant gas of gt.X is the price in the rule set's gas table. The
// instruction is its function in instructions.h, run by interpreter.cpp.
// clang-format off
#define QUILLON_OPCODES(X) \
  X(STOP,         0x00, Frontier,  0,  0,  params::GasZero,           nullptr,         nullptr,            kHalts, OpStop) \
  X(ADD,          0x01, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpAdd) \
  X(MUL,          0x02, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpMul) \
  X(SUB,          0x03, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSub) \
  X(DIV,          0x04, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpDiv) \
  X(SDIV,         0x05, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpSDiv) \
  X(MOD,          0x06, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpMod) \
  X(SMOD,         0x07, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpSMod) \
  X(ADDMOD,       0x08, Frontier,  3,  1,  params::GasMid,            nullptr,         nullptr,            0,      OpAddMod) \
  X(MULMOD,       0x09, Frontier,  3,  1,  params::GasMid,            nullptr,         nullptr,            0,      OpMulMod) \
  X(EXP,          0x0a, Frontier,  2,  1,  params::GasHigh,           GasExp,          nullptr,            0,      OpExp) \
  X(SIGNEXTEND,   0x0b, Frontier,  2,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpSignExtend) \
  X(LT,           0x10, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpLt) \
  X(GT,           0x11, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpGt) \
  X(SLT,          0x12, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSlt) \
  X(SGT,          0x13, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSgt) \
  X(EQ,           0x14, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpEq) \
  X(ISZERO,       0x15, Frontier,  1,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpIsZero) \
  X(AND,          0x16, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpAnd) \
  X(OR,           0x17, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpOr) \
  X(XOR,          0x18, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpXor) \
  X(NOT,          0x19, Frontier,  1,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpNot) \
  X(BYTE,         0x1a, Frontier,  2,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpByte) \
  X(SHL,          0x1b, Constantinople, 2, 1, params::GasVeryLow,        nullptr,         nullptr,            0,      OpShl) \
  X(SHR,          0x1c, Constantinople, 2, 1, params::GasVeryLow,        nullptr,         nullptr,            0,      OpShr) \
  X(SAR,          0x1d, Constantinople, 2, 1, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSar) \
  X(CLZ,          0x1e, Osaka,     1,  1,  params::GasLow,            nullptr,         nullptr,            0,      OpClz) \
  X(SHA3,         0x20, Frontier,  2,  1,  params::GasSha3,           GasSha3,         MemoryAB,           0,      OpSha3) \
  X(ADDRESS,      0x30, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpAddress) \
  X(BALANCE,      0x31, Frontier,  1,  1,  gt.Balance,                nullptr,         nullptr,            0,      OpBalance) \
  X(ORIGIN,       0x32, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpOrigin) \
  X(CALLER,       0x33, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpCaller) \
  X(CALLVALUE,    0x34, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpCallValue) \
  X(CALLDATALOAD, 0x35, Frontier,  1,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpCallDataLoad) \
  X(CALLDATASIZE, 0x36, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpCallDataSize) \
  X(CALLDATACOPY, 0x37, Frontier,  3,  0,  params::GasVeryLow,        GasCopy,         MemoryAC,           0,      OpCallDataCopy) \
  X(CODESIZE,     0x38, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpCodeSize) \
  X(CODECOPY,     0x39, Frontier,  3,  0,  params::GasVeryLow,        GasCopy,         MemoryAC,           0,      OpCodeCopy) \
  X(GASPRICE,     0x3a, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpGasPrice) \
  X(EXTCODESIZE,  0x3b, Frontier,  1,  1,  gt.ExtcodeSize,            nullptr,         nullptr,            0,      OpExtCodeSize) \
  X(EXTCODECOPY,  0x3c, Frontier,  4,  0,  0,                         GasExtCodeCopy,  MemoryBD,           0,      OpExtCodeCopy) \
  X(RETURNDATASIZE, 0x3d, Byzantium, 0, 1, params::GasBase,           nullptr,         nullptr,            0,      OpReturnDataSize) \
  X(RETURNDATACOPY, 0x3e, Byzantium, 3, 0, params::GasVeryLow,        GasCopy,         MemoryAC,           0,      OpReturnDataCopy) \
  X(EXTCODEHASH,  0x3f, Constantinople, 1, 1, gt.ExtcodeHash,            nullptr,         nullptr,            0,      OpExtCodeHash) \
  X(BLOCKHASH,    0x40, Frontier,  1,  1,  params::GasBlockhash,      nullptr,         nullptr,            0,      OpBlockhash) \
  X(COINBASE,     0x41, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpCoinbase) \
  X(TIMESTAMP,    0x42, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpTimestamp) \
  X(NUMBER,       0x43, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpNumber) \
  X(DIFFICULTY,   0x44, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpDifficulty) \
  X(GASLIMIT,     0x45, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpGasLimit) \
  X(CHAINID,      0x46, Istanbul,  0, 1, params::GasBase,           nullptr,         nullptr,            0,      OpChainId) \
  X(SELFBALANCE,  0x47, Istanbul,  0, 1, params::GasFastStep,       nullptr,         nullptr,            0,      OpSelfBalance) \
  X(BASEFEE,      0x48, London,    0, 1, params::GasBase,           nullptr,         nullptr,            0,      OpBaseFee) \
  X(BLOBHASH,     0x49, Cancun,    1,  1,  params::GasBlobHash,       nullptr,         nullptr,            0,      OpBlobHash) \
  X(BLOBBASEFEE,  0x4a, Cancun,    0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpBlobBaseFee) \
  X(POP,          0x50, Frontier,  1,  0,  params::GasBase,           nullptr,         nullptr,            0,      OpPop) \
  X(MLOAD,        0x51, Frontier,  1,  1,  params::GasVeryLow,        GasMemory,       MemoryWord,         0,      OpMLoad) \
  X(MSTORE,       0x52, Frontier,  2,  0,  params::GasVeryLow,        GasMemory,       MemoryWord,         0,      OpMStore) \
  X(MSTORE8,      0x53, Frontier,  2,  0,  params::GasVeryLow,        GasMemory,       MemoryByte,         0,      OpMStore8) \
  X(SLOAD,        0x54, Frontier,  1,  1,  gt.SLoad,                  nullptr,         nullptr,            0,      OpSLoad) \
  X(SSTORE,       0x55, Frontier,  2,  0,  0,                         GasSStore,       nullptr,            0,      OpSStore) \
  X(JUMP,         0x56, Frontier,  1,  0,  params::GasMid,            nullptr,         nullptr,            kJumps, OpJump) \
  X(JUMPI,        0x57, Frontier,  2,  0,  params::GasHigh,           nullptr,         nullptr,            kJumps, OpJumpI) \
  X(PC,           0x58, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpPc) \
  X(MSIZE,        0x59, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpMSize) \
  X(GAS,          0x5a, Frontier,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpGas) \
  X(JUMPDEST,     0x5b, Frontier,  0,  0,  params::GasJumpdest,       nullptr,         nullptr,            0,      OpJumpDest) \
  X(TLOAD,        0x5c, Cancun,    1,  1,  params::GasTransientStorage, nullptr,       nullptr,            0,      OpTLoad) \
  X(TSTORE,       0x5d, Cancun,    2,  0,  params::GasTransientStorage, nullptr,       nullptr,            0,      OpTStore) \
  X(MCOPY,        0x5e, Cancun,    3,  0,  params::GasVeryLow,        GasCopy,         MemoryMcopy,        0,      OpMCopy) \
  X(PUSH0,        0x5f, Shanghai,  0,  1,  params::GasBase,           nullptr,         nullptr,            0,      OpPush0) \
  X(PUSH1,        0x60, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<1>) \
  X(PUSH2,        0x61, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<2>) \
  X(PUSH3,        0x62, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<3>) \
  X(PUSH4,        0x63, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<4>) \
  X(PUSH5,        0x64, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<5>) \
  X(PUSH6,        0x65, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<6>) \
  X(PUSH7,        0x66, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<7>) \
  X(PUSH8,        0x67, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<8>) \
  X(PUSH9,        0x68, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<9>) \
  X(PUSH10,       0x69, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<10>) \
  X(PUSH11,       0x6a, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<11>) \
  X(PUSH12,       0x6b, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<12>) \
  X(PUSH13,       0x6c, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<13>) \
  X(PUSH14,       0x6d, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<14>) \
  X(PUSH15,       0x6e, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<15>) \
  X(PUSH16,       0x6f, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<16>) \
  X(PUSH17,       0x70, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<17>) \
  X(PUSH18,       0x71, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<18>) \
  X(PUSH19,       0x72, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<19>) \
  X(PUSH20,       0x73, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<20>) \
  X(PUSH21,       0x74, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<21>) \
  X(PUSH22,       0x75, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<22>) \
  X(PUSH23,       0x76, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<23>) \
  X(PUSH24,       0x77, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<24>) \
  X(PUSH25,       0x78, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<25>) \
  X(PUSH26,       0x79, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<26>) \
  X(PUSH27,       0x7a, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<27>) \
  X(PUSH28,       0x7b, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<28>) \
  X(PUSH29,       0x7c, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<29>) \
  X(PUSH30,       0x7d, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<30>) \
  X(PUSH31,       0x7e, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<31>) \
  X(PUSH32,       0x7f, Frontier,  0,  1,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpPush<32>) \
  X(DUP1,         0x80, Frontier,  1,  2,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<1>) \
  X(DUP2,         0x81, Frontier,  2,  3,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<2>) \
  X(DUP3,         0x82, Frontier,  3,  4,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<3>) \
  X(DUP4,         0x83, Frontier,  4,  5,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<4>) \
  X(DUP5,         0x84, Frontier,  5,  6,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<5>) \
  X(DUP6,         0x85, Frontier,  6,  7,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<6>) \
  X(DUP7,         0x86, Frontier,  7,  8,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<7>) \
  X(DUP8,         0x87, Frontier,  8,  9,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<8>) \
  X(DUP9,         0x88, Frontier,  9,  10, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<9>) \
  X(DUP10,        0x89, Frontier,  10, 11, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<10>) \
  X(DUP11,        0x8a, Frontier,  11, 12, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<11>) \
  X(DUP12,        0x8b, Frontier,  12, 13, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<12>) \
  X(DUP13,        0x8c, Frontier,  13, 14, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<13>) \
  X(DUP14,        0x8d, Frontier,  14, 15, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<14>) \
  X(DUP15,        0x8e, Frontier,  15, 16, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<15>) \
  X(DUP16,        0x8f, Frontier,  16, 17, params::GasVeryLow,        nullptr,         nullptr,            0,      OpDup<16>) \
  X(SWAP1,        0x90, Frontier,  2,  2,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<1>) \
  X(SWAP2,        0x91, Frontier,  3,  3,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<2>) \
  X(SWAP3,        0x92, Frontier,  4,  4,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<3>) \
  X(SWAP4,        0x93, Frontier,  5,  5,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<4>) \
  X(SWAP5,        0x94, Frontier,  6,  6,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<5>) \
  X(SWAP6,        0x95, Frontier,  7,  7,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<6>) \
  X(SWAP7,        0x96, Frontier,  8,  8,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<7>) \
  X(SWAP8,        0x97, Frontier,  9,  9,  params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<8>) \
  X(SWAP9,        0x98, Frontier,  10, 10, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<9>) \
  X(SWAP10,       0x99, Frontier,  11, 11, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<10>) \
  X(SWAP11,       0x9a, Frontier,  12, 12, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<11>) \
  X(SWAP12,       0x9b, Frontier,  13, 13, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<12>) \
  X(SWAP13,       0x9c, Frontier,  14, 14, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<13>) \
  X(SWAP14,       0x9d, Frontier,  15, 15, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<14>) \
  X(SWAP15,       0x9e, Frontier,  16, 16, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<15>) \
  X(SWAP16,       0x9f, Frontier,  17, 17, params::GasVeryLow,        nullptr,         nullptr,            0,      OpSwap<16>) \
  X(LOG0,         0xa0, Frontier,  2,  0,  0,                         GasLog0,         MemoryAB,           0,      OpLog<0>) \
  X(LOG1,         0xa1, Frontier,  3,  0,  0,                         GasLog1,         MemoryAB,           0,      OpLog<1>) \
  X(LOG2,         0xa2, Frontier,  4,  0,  0,                         GasLog2,         MemoryAB,           0,      OpLog<2>) \
  X(LOG3,         0xa3, Frontier,  5,  0,  0,                         GasLog3,         MemoryAB,           0,      OpLog<3>) \
  X(LOG4,         0xa4, Frontier,  6,  0,  0,                         GasLog4,         MemoryAB,           0,      OpLog<4>) \
  X(CREATE,       0xf0, Frontier,  3,  1,  params::GasCreateContract, GasMemory,       MemoryBC,           0,      OpCreate) \
  X(CALL,         0xf1, Frontier,  7,  1,  0,                         GasCall,         MemoryCall,         0,      OpCall) \
  X(CALLCODE,     0xf2, Frontier,  7,  1,  0,                         GasCallCode,     MemoryCall,         0,      OpCallCode) \
  X(RETURN,       0xf3, Frontier,  2,  0,  0,                         GasMemory,       MemoryAB,           kHalts, OpReturn) \
  X(DELEGATECALL, 0xf4, Homestead, 6,  1,  0,                         GasDelegateCall, MemoryDelegateCall, 0,      OpDelegateCall) \
  X(CREATE2,      0xf5, Constantinople, 4, 1, params::GasCreateContract, GasCreate2,      MemoryBC,           0,      OpCreate2) \
  X(STATICCALL,   0xfa, Byzantium, 6, 1, 0,                         GasStaticCall,   MemoryDelegateCall, 0,      OpStaticCall) \
  X(REVERT,       0xfd, Byzantium, 2, 0, 0,                         GasMemory,       MemoryAB,           kHalts, OpRevert) \
  X(SELFDESTRUCT, 0xff, Frontier,  1,  0,  0,                         GasSelfdestruct, nullptr,            kHalts, OpSelfdestruct)

// clang-format on

// The flags column.
enum OpFlags : int {
  // Carried by STOP, RETURN, REVERT and SELFDESTRUCT. It says that execution of the frame ends,
  // not how it ended: RETURN and REVERT have the same flag although a revert undoes the frame's
  // state changes, so success or failure has to be learned elsewhere. The flags are separate bits
  // (1 and 2), so one row could combine them with |, and a test should mask the bit, not compare
  // the whole column. A further flag would take the value 4, since 3 already means both of these
  // together.
  kHalts = 1,  // the frame stops after it, with its output
  // Carried by JUMP and JUMPI. Because the instruction owns the program counter, JUMPI has to set
  // it on both paths: to the destination when the condition is non-zero, and to the following
  // instruction when it is zero. A row that changes the counter to an arbitrary target without
  // this flag would be treated as one that does not. PUSH1 to PUSH32 have 0 here even though
  // immediate bytes follow them in the code, so the flag cannot be used to find instructions
  // longer than one byte.
  kJumps = 2,  // it sets the program counter itself
};

// The fixed uint8_t base makes every byte from 0x00 to 0xff a valid value of the type, named or
// not, so a byte of contract code can be cast directly: 0x0c becomes an OpCode with no enumerator.
// A switch or a table lookup therefore has to allow for unnamed values. The enum is unscoped, so
// ADD, GAS or NUMBER are plain names in this namespace and convert to integers without a cast,
// which range tests and array indexing can use; another declaration of such a name in the
// namespace would clash.
enum OpCode : uint8_t {
// Takes the first two columns of a row and lets the variadic part swallow the rest: the EXP row
// becomes "EXP = 0x0a,". Dropped arguments are never looked up by the compiler, so GasExp,
// gt.Balance or OpPush<1> need no declaration in this header, and columns after the byte can be
// added or changed without touching this macro. Values are explicit, so gaps in the byte space
// stay gaps and moving a row changes no opcode. A repeated name fails to compile, but a repeated
// byte does not: it quietly makes two names for one value.
#define QUILLON_OPCODE_ENUM(name, byte, ...) name = byte,
  // Expands to STOP = 0x00, ADD = 0x01 and so on up to SELFDESTRUCT = 0xff, each entry with its
  // trailing comma, which is why the pseudo-opcodes can follow directly. Those come out as 0xb0,
  // 0xb1 and 0xb2, in the gap between LOG4 (0xa4) and CREATE (0xf0); a real instruction given one
  // of these bytes would share its value with a pseudo-opcode. As they are not rows of the list, a
  // table generated from it does not contain them. The fork column plays no part here: PUSH0 has
  // its name under every rule set, so a name existing does not mean the instruction is enabled.
  QUILLON_OPCODES(QUILLON_OPCODE_ENUM)
#undef QUILLON_OPCODE_ENUM
  // Pseudo-opcodes, named only.
  PUSH = 0xb0, DUP, SWAP,
};

// The mnemonic, or "Missing opcode 0x%x" for an unnamed byte.
std::string OpCodeString(OpCode op);
// The opcode of a mnemonic (the pseudo-opcodes excluded).
std::optional<OpCode> StringToOp(std::string_view name);

// True for the pushes that carry immediate data. PUSH0 (0x5f) is left out because no bytes follow
// it, and the pseudo-opcode PUSH (0xb0) lies outside the range. The test relies on PUSH1 to PUSH32
// filling 0x60 to 0x7f without a gap, which also gives the data length as op - PUSH1 + 1: PUSH20
// is 0x73 - 0x60 + 1 = 20 bytes. Code that walks instructions has to skip those bytes, since a
// 0x5b among them is data and not a JUMPDEST. For anything that gives false here, the next
// instruction is one byte further on.
constexpr bool IsPush(OpCode op) { return op >= PUSH1 && op <= PUSH32; }
// True for JUMP alone, whose byte in the list is 0x56. JUMPI (0x57) gives false although it also
// has kJumps, so this is no substitute for testing that flag. Only the opcode is looked at: the
// destination is taken from the stack at run time, and the answer says nothing about whether a
// push just before it makes that destination a constant. The byte is written out here and not
// taken from the enumerator, so it does not follow a change to the JUMP row.
constexpr bool IsStaticJump(OpCode op) { return op == 0x56; }

}  // namespace tarncore::core::vm
