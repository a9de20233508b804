// Iteration over a trie's nodes (NodeIterator) and its leaves (Iterator).
//
// Nodes are visited in pre-order: a node, then the children of a branch in
// slot order (0..15, then the value slot), the child of a short node with
// the path extended by its key. Stored nodes are loaded on the way; a load
// failure ends the iteration and is reported by Error(). The iterator reads a
// snapshot: later changes to the trie are not seen.
#pragma once

#include <vector>

#include "support/result.h"
#include "tarncore/trie/trie.h"

namespace tarncore::trie {

class NodeIterator {
 public:
  // Positions before the first node whose path is not below start's nibbles.
  NodeIterator(const Trie& trie, BytesView start);

  // Moves to the next node; descend = false skips the current node's
  // children. False at the end or on error.
  bool Next(bool descend);
  // True when the current node is a value at the end of a key.
  bool Leaf() const;
  // REQUIRES: Leaf().
  const Bytes& LeafBlob() const;
  // The key of the current leaf. REQUIRES: Leaf().
  Bytes LeafKey() const { return HexToKeybytes(path_); }
  // Nibbles from the root to the current node.
  const Nibbles& Path() const { return path_; }
  // The current node's hash (zero for embedded or unhashed nodes).
  common::Hash Hash() const;
  // The hash of the closest hashed ancestor.
  common::Hash Parent() const;
  // The load error that ended the iteration (nil at a normal end).
  support::Error Error() const;

 private:
  struct State {
    common::Hash hash;
    NodePtr node;
    common::Hash parent;
    int index = -1;
    size_t pathlen = 0;
  };
  struct Step {
    State state;
    int* parent_index = nullptr;
    Nibbles path;
  };
  support::Result<Step> Peek(bool descend);
  void Push(Step step);
  void Pop();
  support::Error Seek(const Nibbles& key);

  Trie trie_;  // a copy: shares the nodes, never sees later changes
  std::vector<State> stack_;
  Nibbles path_;
  support::Error err_;
  bool ended_ = false;
  bool seeking_ = true;
  Nibbles seek_key_;
};

// Leaves only, with their keys and values.
class Iterator {
 public:
  explicit Iterator(NodeIterator it) : it_(std::move(it)) {}
  // Advances to the next leaf; false at the end (Key and Value are then
  // empty; Err() tells whether it ended on a load error).
  bool Next();
  Bytes Key;
  Bytes Value;
  support::Error Err() const { return err_; }

 private:
  NodeIterator it_;
  support::Error err_;
};

}  // namespace tarncore::trie
