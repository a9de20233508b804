// Stack: the operand stack of one frame, over preallocated space for
// MaxStackHeight words. The interpreter checks heights before every
// instruction, so the operations here check nothing.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "support/uint256.h"

namespace tarncore::core::vm {

using support::Uint256;

// Copies a word limb by limb. The arithmetic writes its results as four
// 64-bit stores, and a wider load of a word just written cannot be served
// from them (a stall of a dozen cycles or more per copy on x86-64), so the
// stack moves words in 64-bit pieces too. The interpreter's translation unit
// is built so that the compiler does not merge these into vector moves.
inline void CopyWord(Uint256& dst, const Uint256& src) {
  const uint64_t w0 = src.w[0], w1 = src.w[1], w2 = src.w[2], w3 = src.w[3];
  dst.w[0] = w0;
  dst.w[1] = w1;
  dst.w[2] = w2;
  dst.w[3] = w3;
}


class Stack {
 public:
  // space must hold params::MaxStackHeight words and outlive the stack.
  explicit Stack(Uint256* space) : base_(space), top_(space) {}

  size_t Len() const { return static_cast<size_t>(top_ - base_); }
  std::span<const Uint256> Data() const { return {base_, Len()}; }
  // The n-th entry from the top (0 is the top).
  Uint256& Back(size_t n) { return top_[-1 - static_cast<ptrdiff_t>(n)]; }
  const Uint256& Back(size_t n) const { return top_[-1 - static_cast<ptrdiff_t>(n)]; }
  Uint256& Peek() { return top_[-1]; }

  void Push(const Uint256& v) { CopyWord(*top_++, v); }
  Uint256 Pop() {
    Uint256 v;
    CopyWord(v, *--top_);
    return v;
  }
  void Drop(int n) { top_ -= n; }
  void Dup(int n) {
    CopyWord(*top_, top_[-n]);
    ++top_;
  }
  void Swap(int n) {
    Uint256 t;
    CopyWord(t, top_[-1]);
    CopyWord(top_[-1], top_[-1 - n]);
    CopyWord(top_[-1 - n], t);
  }

  // Debug dump to standard output.
  void Print() const;

 private:
  Uint256* base_;
  Uint256* top_;
};

}  // namespace tarncore::core::vm
