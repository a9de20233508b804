/*
 * Dumps the operand stack to standard output for debugging, from the bottom entry (index 0) up to
 * the top.
 */
#include "tarncore/core/vm/stack.h"

#include <cstdio>

namespace tarncore::core::vm {

void Stack::Print() const {
  std::printf("### stack ###\n");
  if (Len() == 0) {
    std::printf("-- empty --\n");
  } else {
    for (size_t i = 0; i < Len(); ++i) std::printf("%-3zu  %s\n", i, base_[i].Dec().c_str());
  }
  std::printf("#############\n");
}

}  // namespace tarncore::core::vm
