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

  void Push(const Uint256& v) { *top_++ = v; }
  Uint256 Pop() { return *--top_; }
  void Drop(int n) { top_ -= n; }
  void Dup(int n) {
    *top_ = top_[-n];
    ++top_;
  }
  void Swap(int n) {
    const Uint256 t = top_[-1];
    top_[-1] = top_[-1 - n];
    top_[-1 - n] = t;
  }

  // Debug dump to standard output.
  void Print() const;

 private:
  Uint256* base_;
  Uint256* top_;
};

}  // namespace tarncore::core::vm
