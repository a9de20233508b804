// Block: one block decided by the development engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "obri/types/messages.h"

namespace corvane_dev {

using Hash = std::array<uint8_t, 32>;

struct Block {
  std::string chain_id;
  uint64_t height = 0;
  uint64_t time = 0;            // whole seconds, strictly increasing
  Hash last_block_hash{};       // zero for the first block
  std::vector<uint8_t> app_hash;  // the application hash after the previous block
  std::vector<std::string> txs;   // in block order

  // SHA-256 over the transactions, each prefixed by its length.
  Hash DataHash() const;
  // SHA-256 over the header fields and the data hash: the block's identity.
  Hash ComputeHash() const;
  // The header sent with BeginBlock.
  obri::types::Header Header() const;

  friend bool operator==(const Block&, const Block&) = default;
};

}  // namespace corvane_dev
