/*
 * Walks a trie with an explicit stack instead of recursion. Each State on stack_ is a node between
 * the root and the current one, and path_ holds the nibbles leading to the top. Peek finds the
 * next node, Push makes it current, and Pop backs up; Next joins them, running Seek once
 * beforehand. Iterator drives a NodeIterator and stops only at leaves.
 */
#include "tarncore/trie/iterator.h"

#include "support/panic.h"

namespace tarncore::trie {
namespace {

constexpr support::ErrorDef ErrIteratorEnd{"end of iteration"};

common::Hash CachedHash(const NodePtr& n) {
  if (n == nullptr) return {};
  if (n->kind == Node::Kind::kHash) return AsHash(n).hash;
  common::Hash h;
  const NodeFlag* f = FlagsOf(n);
  if (f != nullptr && f->hash.Get(&h)) return h;
  return {};
}

}  // namespace

NodeIterator::NodeIterator(const Trie& trie, BytesView start) : trie_(trie) {
  seek_key_ = KeybytesToHex(start);
  // With the terminator kept, a longer key such as 6,1,3 would sort below the start 6,1,16 and be
  // skipped. Without it, both that key and the start key itself are reached.
  seek_key_.pop_back();
}

// Returns the next node without entering it, so repeating the call with descend = true finds the
// same one. Seek relies on this to stop just before its target. With descend = false the current
// node is popped first.
support::Result<NodeIterator::Step> NodeIterator::Peek(bool descend) {
  if (stack_.empty()) {
    // The root first.
    State root;
    root.node = trie_.root_node();
    if (root.node == nullptr) return support::Fail(ErrIteratorEnd);
    root.hash = trie_.Hash();
    if (root.node->kind == Node::Kind::kHash) {
      auto loaded = trie_.ResolveHash(AsHash(root.node).hash, 0, 0);
      if (!loaded) return support::Fail(loaded.error());
      root.node = std::move(*loaded);
    }
    return Step{std::move(root), nullptr, {}};
  }
  if (!descend) Pop();
  while (!stack_.empty()) {
    State& parent = stack_.back();
    // An embedded parent has no hash of its own, so its children inherit the ancestor it recorded.
    const common::Hash ancestor = parent.hash.IsZero() ? parent.parent : parent.hash;
    const NodePtr& pn = parent.node;
    if (pn->kind == Node::Kind::kFull) {
      const auto& fn = AsFull(pn);
      for (int i = parent.index + 1; i < 17; ++i) {
        const NodePtr& child = fn.Children[i];
        if (child == nullptr) continue;
        State st{CachedHash(child), child, ancestor, -1, path_.size()};
        Nibbles path = path_;
        // Slot 16 equals kTerminator, so a branch's own value gets a path that Leaf recognizes.
        path.push_back(static_cast<uint8_t>(i));
        // Push adds the one back. With children at 3 and 9, index goes from -1 to 2, then 3 on
        // Push, and the next search starts at 4.
        parent.index = i - 1;
        return Step{std::move(st), &parent.index, std::move(path)};
      }
    } else if (pn->kind == Node::Kind::kShort && parent.index < 0) {
      const auto& sn = AsShort(pn);
      State st{CachedHash(sn.Val), sn.Val, ancestor, -1, path_.size()};
      Nibbles path = path_;
      path.insert(path.end(), sn.Key.begin(), sn.Key.end());
      return Step{std::move(st), &parent.index, std::move(path)};
    } else if (pn->kind == Node::Kind::kHash && parent.index < 0) {
      // The loaded node becomes a step of its own, with the same path and hash as the reference
      // above it.
      auto loaded = trie_.ResolveHash(AsHash(pn).hash, path_.size(), 0);
      if (!loaded) return support::Fail(loaded.error());
      State st{AsHash(pn).hash, std::move(*loaded), ancestor, -1, path_.size()};
      return Step{std::move(st), &parent.index, path_};
    }
    Pop();  // no more children here: back up
  }
  return support::Fail(ErrIteratorEnd);
}

void NodeIterator::Push(Step step) {
  path_ = std::move(step.path);
  // Must come before push_back, which may reallocate stack_ and leave parent_index dangling.
  if (step.parent_index != nullptr) *step.parent_index += 1;
  stack_.push_back(std::move(step.state));
}

void NodeIterator::Pop() {
  path_.resize(stack_.back().pathlen);
  stack_.pop_back();
}

support::Error NodeIterator::Seek(const Nibbles& key) {
  for (;;) {
    // Descends only while the path is a prefix of key; other subtrees below key are skipped whole.
    const bool descend = path_.size() <= key.size() && std::equal(path_.begin(), path_.end(), key.begin());
    auto step = Peek(descend);
    if (!step) return step.error();
    if (!std::lexicographical_compare(step->path.begin(), step->path.end(), key.begin(), key.end())) return {};
    Push(std::move(*step));
  }
}

bool NodeIterator::Next(bool descend) {
  // Without this stop, Peek would find an empty stack after the end and start over at the root.
  if (ended_ || err_) return false;
  if (seeking_) {
    seeking_ = false;
    if (support::Error err = Seek(seek_key_)) {
      if (err == ErrIteratorEnd) {
        ended_ = true;
      } else {
        err_ = err;
      }
      return false;
    }
  }
  auto step = Peek(descend);
  if (!step) {
    if (step.error() == ErrIteratorEnd) {
      ended_ = true;
    } else {
      err_ = step.error();
    }
    return false;
  }
  Push(std::move(*step));
  return true;
}

bool NodeIterator::Leaf() const { return HasTerm(path_); }

const Bytes& NodeIterator::LeafBlob() const {
  if (stack_.empty() || stack_.back().node->kind != Node::Kind::kValue) support::Panic("not at leaf");
  return AsValue(stack_.back().node).value;
}

common::Hash NodeIterator::Hash() const { return stack_.empty() ? common::Hash() : stack_.back().hash; }
common::Hash NodeIterator::Parent() const { return stack_.empty() ? common::Hash() : stack_.back().parent; }
support::Error NodeIterator::Error() const { return err_; }

bool Iterator::Next() {
  while (it_.Next(true)) {
    if (it_.Leaf()) {
      Key = it_.LeafKey();
      Value = it_.LeafBlob();
      return true;
    }
  }
  Key.clear();
  Value.clear();
  err_ = it_.Error();
  return false;
}

}  // namespace tarncore::trie
