#include "tarncore/core/vm/interpreter.h"

#include <chrono>
#include <cstring>

#include "tarncore/common/size.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/instructions.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {

Interpreter::Interpreter(EVM& evm, const Config& cfg)
    : evm_(evm),
      table_(cfg.JumpTable != nullptr ? cfg.JumpTable
             : evm.homestead          ? &HomesteadInstructionSet()
                                      : &FrontierInstructionSet()),
      gas_table_(evm.ChainConfig().GasTable(evm.BlockNumber)) {}

ExecResult Interpreter::Run(Contract& contract, std::span<const uint8_t> input) {
  ++evm_.depth;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{evm_.depth};

  if (contract.Code.empty()) return {};
  if (contract.CodeHash.IsZero()) contract.CodeHash = common::Hash(crypto::sha3::Keccak256(contract.Code));

  Memory memory;
  Stack stack(evm_.StackSpace(evm_.depth));
  contract.Input = input;

  if (!log::Enabled(log::Lvl::kDebug)) [[likely]]
    return evm_.vmConfig.Debug ? Loop<true>(contract, memory, stack) : Loop<false>(contract, memory, stack);
  const auto start = std::chrono::steady_clock::now();
  log::Debug("interpreter running contract", "hash", contract.CodeHash);
  ExecResult r = evm_.vmConfig.Debug ? Loop<true>(contract, memory, stack) : Loop<false>(contract, memory, stack);
  log::Debug("interpreter finished running contract", "hash", contract.CodeHash, "elapsed",
             common::DurationString(std::chrono::steady_clock::now() - start));
  return r;
}

namespace {

// The value of the n immediate bytes after pc; bytes past the end of the code
// read as zero.
inline Uint256 PushValue(const uint8_t* code, uint64_t code_size, uint64_t pc, int n) {
  uint8_t buf[32] = {};
  const uint64_t start = pc + 1;
  if (start < code_size) {
    const uint64_t avail = std::min<uint64_t>(n, code_size - start);
    std::memcpy(buf + 32 - n, code + start, avail);
  }
  return Uint256::FromBigEndian32(buf);
}

}  // namespace

template <bool kDebug>
ExecResult Interpreter::Loop(Contract& contract, Memory& memory, Stack& stack) {
  const JumpTable& table = *table_;
  const uint8_t* const code = contract.Code.data();
  const uint64_t code_size = contract.Code.size();
  const bool metering = !evm_.vmConfig.DisableGasMetering;
  const std::vector<uint8_t>* jumpdests = nullptr;
  Frame frame{evm_, contract, memory, stack};

  uint64_t pc = 0;
  uint64_t gas = contract.Gas;
  uint64_t cost = 0;
  uint8_t op = 0;
  ExecResult out;

  // A valid destination is a JUMPDEST outside PUSH data.
  auto valid_jump = [&](const Uint256& dest) {
    if (!dest.FitsUint64() || dest.Low64() >= code_size) return false;
    if (jumpdests == nullptr) jumpdests = &evm_.JumpDests(contract.CodeHash, contract.Code);
    const uint64_t d = dest.Low64();
    return (((*jumpdests)[d / 8] >> (d % 8)) & 1) != 0;
  };
  auto jump_error = [&](const Uint256& dest) {
    const uint8_t at = dest.FitsUint64() && dest.Low64() < code_size ? code[dest.Low64()] : 0;
    return ErrInvalidJump(at, dest.Dec());
  };

  while (!evm_.Cancelled()) {
    op = pc < code_size ? code[pc] : 0;
    const Operation& o = table[op];
    if (!o.valid) [[unlikely]] {
      out.err = ErrInvalidOpcode(op);
      break;
    }
    const size_t height = stack.Len();
    if (height < static_cast<size_t>(o.pops)) [[unlikely]] {
      out.err = ErrStackUnderflow(height, o.pops);
      break;
    }
    if (height > static_cast<size_t>(o.max_stack)) [[unlikely]] {
      out.err = ErrStackLimit(height, params::MaxStackHeight);
      break;
    }

    uint64_t memory_size = 0;
    if (o.memory_size != nullptr) {
      const MemorySize m = o.memory_size(stack);
      if (m.overflow || m.size > UINT64_MAX - 31) {
        out.err = ErrGasUintOverflow;
        break;
      }
      memory_size = (m.size + 31) / 32 * 32;
    }
    if (metering) {
      cost = o.constant_gas;
      if (o.dynamic_gas != nullptr) {
        contract.Gas = gas;
        const auto dyn = o.dynamic_gas(gas_table_, evm_, contract, stack, memory, memory_size);
        if (!dyn || __builtin_add_overflow(cost, *dyn, &cost)) {
          out.err = ErrOutOfGas;
          break;
        }
      }
      if (gas < cost) [[unlikely]] {
        out.err = ErrOutOfGas;
        break;
      }
      gas -= cost;
    }
    if (memory_size > 0) memory.Resize(memory_size);
    if constexpr (kDebug) {
      if (evm_.vmConfig.Tracer != nullptr)
        (void)evm_.vmConfig.Tracer->CaptureState(evm_, pc, static_cast<OpCode>(op), gas, cost, memory, stack,
                                                 contract, evm_.depth, support::Error());
    }

    // Runs an instruction that reaches outside the stack, with the contract's
    // gas up to date around it.
#define QUILLON_OUTSIDE(call) \
  do {                        \
    contract.Gas = gas;       \
    call;                     \
    gas = contract.Gas;       \
  } while (0)

    switch (op) {
      case STOP:
        contract.Gas = gas;
        return out;
      case ADD: { Uint256 a = stack.Pop(); stack.Peek() = a + stack.Peek(); break; }
      case MUL: { Uint256 a = stack.Pop(); stack.Peek() = a * stack.Peek(); break; }
      case SUB: { Uint256 a = stack.Pop(); stack.Peek() = a - stack.Peek(); break; }
      case DIV: { Uint256 a = stack.Pop(); stack.Peek() = a / stack.Peek(); break; }
      case SDIV: { Uint256 a = stack.Pop(); stack.Peek() = support::SDiv(a, stack.Peek()); break; }
      case MOD: { Uint256 a = stack.Pop(); stack.Peek() = a % stack.Peek(); break; }
      case SMOD: { Uint256 a = stack.Pop(); stack.Peek() = support::SMod(a, stack.Peek()); break; }
      case ADDMOD: {
        const Uint256 a = stack.Pop(), b = stack.Pop();
        stack.Peek() = support::AddMod(a, b, stack.Peek());
        break;
      }
      case MULMOD: {
        const Uint256 a = stack.Pop(), b = stack.Pop();
        stack.Peek() = support::MulMod(a, b, stack.Peek());
        break;
      }
      case EXP: { Uint256 a = stack.Pop(); stack.Peek() = support::Exp(a, stack.Peek()); break; }
      case SIGNEXTEND: { Uint256 k = stack.Pop(); stack.Peek() = support::SignExtend(k, stack.Peek()); break; }

      case LT: { Uint256 a = stack.Pop(); stack.Peek() = Uint256(a < stack.Peek()); break; }
      case GT: { Uint256 a = stack.Pop(); stack.Peek() = Uint256(a > stack.Peek()); break; }
      case SLT: { Uint256 a = stack.Pop(); stack.Peek() = Uint256(support::SLess(a, stack.Peek())); break; }
      case SGT: { Uint256 a = stack.Pop(); stack.Peek() = Uint256(support::SLess(stack.Peek(), a)); break; }
      case EQ: { Uint256 a = stack.Pop(); stack.Peek() = Uint256(a == stack.Peek()); break; }
      case ISZERO: stack.Peek() = Uint256(stack.Peek().IsZero()); break;
      case AND: { Uint256 a = stack.Pop(); stack.Peek() = a & stack.Peek(); break; }
      case OR: { Uint256 a = stack.Pop(); stack.Peek() = a | stack.Peek(); break; }
      case XOR: { Uint256 a = stack.Pop(); stack.Peek() = a ^ stack.Peek(); break; }
      case NOT: stack.Peek() = ~stack.Peek(); break;
      case BYTE: { Uint256 i = stack.Pop(); stack.Peek() = support::ByteAt(i, stack.Peek()); break; }

      case SHA3: QUILLON_OUTSIDE(OpSha3(frame)); break;
      case ADDRESS: stack.Push(AddressToWord(contract.Address())); break;
      case BALANCE: QUILLON_OUTSIDE(OpBalance(frame)); break;
      case ORIGIN: stack.Push(AddressToWord(evm_.Origin)); break;
      case CALLER: stack.Push(AddressToWord(contract.CallerAddress)); break;
      case CALLVALUE: stack.Push(contract.Value()); break;
      case CALLDATALOAD: {
        Uint256& offset = stack.Peek();
        uint8_t word[32] = {};
        const auto& in = contract.Input;
        if (offset.FitsUint64() && offset.Low64() < in.size())
          std::memcpy(word, in.data() + offset.Low64(), std::min<uint64_t>(32, in.size() - offset.Low64()));
        offset = Uint256::FromBigEndian32(word);
        break;
      }
      case CALLDATASIZE: stack.Push(Uint256(contract.Input.size())); break;
      case CALLDATACOPY: OpCallDataCopy(frame); break;
      case CODESIZE: stack.Push(Uint256(code_size)); break;
      case CODECOPY: OpCodeCopy(frame); break;
      case GASPRICE: stack.Push(evm_.gas_price_word); break;
      case EXTCODESIZE: QUILLON_OUTSIDE(OpExtCodeSize(frame)); break;
      case EXTCODECOPY: QUILLON_OUTSIDE(OpExtCodeCopy(frame)); break;

      case BLOCKHASH: QUILLON_OUTSIDE(OpBlockhash(frame)); break;
      case COINBASE: stack.Push(AddressToWord(evm_.Coinbase)); break;
      case TIMESTAMP: stack.Push(evm_.time_word); break;
      case NUMBER: stack.Push(evm_.number_word); break;
      case DIFFICULTY: stack.Push(evm_.difficulty_word); break;
      case GASLIMIT: stack.Push(evm_.gas_limit_word); break;

      case POP: stack.Drop(1); break;
      case MLOAD: {
        Uint256& offset = stack.Peek();
        offset = Uint256::FromBigEndian32(memory.data() + offset.Low64());
        break;
      }
      case MSTORE: {
        const Uint256 offset = stack.Pop(), value = stack.Pop();
        value.ToBigEndian(memory.data() + offset.Low64());
        break;
      }
      case MSTORE8: {
        const Uint256 offset = stack.Pop(), value = stack.Pop();
        memory.data()[offset.Low64()] = static_cast<uint8_t>(value.Low64());
        break;
      }
      case SLOAD: QUILLON_OUTSIDE(OpSLoad(frame)); break;
      case SSTORE: QUILLON_OUTSIDE(OpSStore(frame)); break;
      case JUMP: {
        const Uint256 dest = stack.Pop();
        if (!valid_jump(dest)) [[unlikely]] {
          out.err = jump_error(dest);
          goto done;
        }
        pc = dest.Low64();
        continue;
      }
      case JUMPI: {
        const Uint256 dest = stack.Pop(), cond = stack.Pop();
        if (cond.IsZero()) break;
        if (!valid_jump(dest)) [[unlikely]] {
          out.err = jump_error(dest);
          goto done;
        }
        pc = dest.Low64();
        continue;
      }
      case PC: stack.Push(Uint256(pc)); break;
      case MSIZE: stack.Push(Uint256(memory.Len())); break;
      case GAS: stack.Push(Uint256(gas)); break;
      case JUMPDEST: break;

      case PUSH1:
        stack.Push(Uint256(pc + 1 < code_size ? code[pc + 1] : 0));
        pc += 1;
        break;
      case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
      case 0x68: case 0x69: case 0x6a: case 0x6b: case 0x6c: case 0x6d: case 0x6e: case 0x6f:
      case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
      case 0x78: case 0x79: case 0x7a: case 0x7b: case 0x7c: case 0x7d: case 0x7e: case PUSH32: {
        const int n = op - PUSH1 + 1;
        stack.Push(PushValue(code, code_size, pc, n));
        pc += n;
        break;
      }
      case DUP1: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
      case 0x88: case 0x89: case 0x8a: case 0x8b: case 0x8c: case 0x8d: case 0x8e: case DUP16:
        stack.Dup(op - DUP1 + 1);
        break;
      case SWAP1: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
      case 0x98: case 0x99: case 0x9a: case 0x9b: case 0x9c: case 0x9d: case 0x9e: case SWAP16:
        stack.Swap(op - SWAP1 + 1);
        break;
      case LOG0: case LOG1: case LOG2: case LOG3: case LOG4:
        QUILLON_OUTSIDE(OpLog(frame, op - LOG0));
        break;

      case CREATE: QUILLON_OUTSIDE(OpCreate(frame)); break;
      case CALL: QUILLON_OUTSIDE(OpCall(frame)); break;
      case CALLCODE: QUILLON_OUTSIDE(OpCallCode(frame)); break;
      case DELEGATECALL: QUILLON_OUTSIDE(OpDelegateCall(frame)); break;
      case RETURN: {
        const Uint256 offset = stack.Pop(), size = stack.Pop();
        const auto ret = memory.GetPtr(offset.Low64(), size.Low64());
        out.data.assign(ret.begin(), ret.end());
        contract.Gas = gas;
        return out;
      }
      case SELFDESTRUCT:
        QUILLON_OUTSIDE(OpSelfdestruct(frame));
        return out;
      default:
        // Defined by a custom table but not an instruction of this machine.
        out.err = ErrInvalidOpcode(op);
        goto done;
    }
#undef QUILLON_OUTSIDE
    ++pc;
  }
done:
  contract.Gas = gas;
  if (out.err) {
    out.data.clear();
    if constexpr (kDebug) {
      if (evm_.vmConfig.Tracer != nullptr)
        (void)evm_.vmConfig.Tracer->CaptureState(evm_, pc, static_cast<OpCode>(op), gas, cost, memory, stack,
                                                 contract, evm_.depth, out.err);
    }
  }
  return out;
}

template ExecResult Interpreter::Loop<true>(Contract&, Memory&, Stack&);
template ExecResult Interpreter::Loop<false>(Contract&, Memory&, Stack&);

}  // namespace tarncore::core::vm
