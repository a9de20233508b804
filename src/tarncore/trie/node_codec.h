// Node encoding primitives and decoding of stored nodes.
//
// A stored node is the RLP of its hashed form:
//   short node  [compact key, child]   (a leaf's child is its value string)
//   full node   [child0, ..., child15, value]
// where a child is its own encoding when that is shorter than 32 bytes
// (embedded), the empty string when absent, else the 32-byte hash string.
// Stored on disk: do not change.
#pragma once

#include "support/result.h"
#include "tarncore/trie/node.h"

namespace tarncore::trie {

// Appends the RLP string of s to out.
void AppendString(Bytes& out, std::span<const uint8_t> s);
// Writes the list header for a payload of n bytes into out (at most 9
// bytes); returns its length.
size_t ListHeader(size_t n, uint8_t* out);

// Decodes a stored node. hash (may be null) becomes the node's cached hash;
// gen its cache generation; the node is clean. Errors carry the decode path,
// e.g. "invalid RLP string size 3 (want 0 or 32) (decode path: [2]<-full)".
support::Result<NodePtr> DecodeNode(const common::Hash* hash, std::span<const uint8_t> buf, uint16_t gen);

}  // namespace tarncore::trie
