#include "tarncore/core/types/log.h"

#include "support/go_format.h"

namespace tarncore::core::types {

std::string Log::String() const {
  // Topics print as Go prints a slice of hashes with %x: "[" hex " " hex "]".
  std::string topics = "[";
  for (size_t i = 0; i < Topics.size(); ++i) {
    if (i) topics += " ";
    topics += support::GoFormat("%x", Topics[i]);
  }
  topics += "]";
  return support::GoFormat("log: %x %s %x %x %d %x %d", Address, topics, std::span<const uint8_t>(Data), TxHash,
                           TxIndex, BlockHash, Index);
}

}  // namespace tarncore::core::types
