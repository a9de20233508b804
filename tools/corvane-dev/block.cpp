/*
 * Derives a block's hashes and its header from its fields, afresh on each call. ComputeHash covers
 * the transactions through DataHash, and Header carries that same DataHash, so both follow a
 * changed transaction.
 */
#include "corvane-dev/block.h"

#include <openssl/sha.h>

namespace corvane_dev {
namespace {

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  // Most significant byte first: 258 gives six zero bytes, then 1 and 2.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Hash Sha256(const std::vector<uint8_t>& data) {
  Hash h{};
  SHA256(data.data(), data.size(), h.data());
  return h;
}

}  // namespace

Hash Block::DataHash() const {
  std::vector<uint8_t> buf;
  for (const auto& tx : txs) {
    // Without the length, the lists "ab", "c" and "a", "bc" would hash the same bytes.
    PutU64(buf, tx.size());
    buf.insert(buf.end(), tx.begin(), tx.end());
  }
  return Sha256(buf);
}

Hash Block::ComputeHash() const {
  std::vector<uint8_t> buf;
  PutU64(buf, chain_id.size());
  buf.insert(buf.end(), chain_id.begin(), chain_id.end());
  PutU64(buf, height);
  PutU64(buf, time);
  PutU64(buf, txs.size());
  buf.insert(buf.end(), last_block_hash.begin(), last_block_hash.end());
  PutU64(buf, app_hash.size());
  buf.insert(buf.end(), app_hash.begin(), app_hash.end());
  const Hash data = DataHash();
  buf.insert(buf.end(), data.begin(), data.end());
  return Sha256(buf);
}

obri::types::Header Block::Header() const {
  obri::types::Header h;
  h.ChainId = chain_id;
  h.Height = height;
  h.Time = time;
  h.NumTxs = txs.size();
  // At height 1 the field stays empty instead of holding 32 zero bytes.
  if (height > 1) h.LastBlockId.Hash.assign(last_block_hash.begin(), last_block_hash.end());
  const Hash data = DataHash();
  h.DataHash.assign(data.begin(), data.end());
  h.AppHash = app_hash;
  return h;
}

}  // namespace corvane_dev
