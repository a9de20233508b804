/*
 * Feeds hand-built RLP bytes to the decoder and compares kinds, keys, values and exact error texts
 * with what the bytes spell out. The list header writer is checked on its own at the sizes where
 * its length changes, and also serves to build the branch input.
 */
#include "tarncore/trie/node_codec.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace tarncore::trie {
namespace {

Bytes H(std::string_view hex) { return support::HexDecode(hex).value(); }

TEST(NodeCodec, DecodesTheNodeKinds) {
  // Leaf [compact(0 1 2 3 T) = 20 01 23, 7f].
  auto short_leaf = DecodeNode(nullptr, H("c5832001237f"), 3);
  ASSERT_TRUE(short_leaf) << short_leaf.error().Text();
  const auto& sn = AsShort(*short_leaf);
  EXPECT_EQ(sn.Key, (Nibbles{0, 1, 2, 3, 16}));
  EXPECT_EQ(AsValue(sn.Val).value, Bytes{0x7f});
  EXPECT_FALSE(sn.flags.dirty);
  EXPECT_EQ(sn.flags.gen, 3);

  // Branch with a hash child in slot 1 and a value.
  Bytes full = {0x80, 0xa0};
  full.insert(full.end(), 32, 0xab);
  // Slots 2 to 15 are absent children, each the empty string 0x80. With slot 0, the 33-byte hash
  // string and the value, the payload is 1 + 33 + 14 + 1 = 49 bytes.
  for (int i = 2; i < 16; ++i) full.push_back(0x80);
  full.push_back(0x05);
  Bytes enc(1);
  ListHeader(full.size(), enc.data());  // 49 bytes: a one-byte header
  enc.insert(enc.end(), full.begin(), full.end());
  auto branch = DecodeNode(nullptr, enc, 0);
  ASSERT_TRUE(branch) << branch.error().Text();
  const auto& fn = AsFull(*branch);
  EXPECT_EQ(fn.Children[0], nullptr);
  ASSERT_NE(fn.Children[1], nullptr);
  EXPECT_EQ(fn.Children[1]->kind, Node::Kind::kHash);
  EXPECT_EQ(AsValue(fn.Children[16]).value, Bytes{0x05});
}

TEST(NodeCodec, RejectsMalformedNodes) {
  // An embedded child of 32 bytes: a list whose encoding is too long to embed.
  Bytes big_child = {0xdf};  // list of 31 payload bytes → 32 bytes in all
  big_child.insert(big_child.end(), 31, 0x01);
  Bytes ext = {0x82, 0x00, 0x12};  // compact extension key (even)
  ext.insert(ext.end(), big_child.begin(), big_child.end());
  // The payload is 3 + 32 = 35 bytes, so the header is 0xc0 + 35 = 0xe3. This one-byte form holds
  // only up to 55.
  Bytes oversized = {static_cast<uint8_t>(0xc0 + ext.size())};
  oversized.insert(oversized.end(), ext.begin(), ext.end());

  // The cases fail at successively deeper checks: no input, a string instead of a list, three
  // elements where only 2 or 17 fit, then two bad children.
  struct Case {
    Bytes enc;
    std::string text;
  } cases[] = {
      {{}, "unexpected EOF"},
      {H("80"), "decode error: rlp: expected List"},
      {H("c3010203"), "invalid number of list elements: 3"},
      {H("c782001283010203"), "invalid RLP string size 3 (want 0 or 32) (decode path: val<-short)"},
      {oversized, "oversized embedded node (size is 32 bytes, want size < 32) (decode path: val<-short)"},
  };
  for (const auto& c : cases) {
    auto r = DecodeNode(nullptr, c.enc, 0);
    ASSERT_FALSE(r) << support::HexEncode(c.enc);
    EXPECT_EQ(r.error().Text(), c.text) << support::HexEncode(c.enc);
  }
}

TEST(NodeCodec, ListHeaders) {
  uint8_t out[9];
  ASSERT_EQ(ListHeader(0, out), 1u);
  EXPECT_EQ(out[0], 0xc0);
  ASSERT_EQ(ListHeader(55, out), 1u);
  EXPECT_EQ(out[0], 0xf7);
  // 55 is the last size that fits in the first byte; from 56 on, that byte counts the length bytes
  // that follow.
  ASSERT_EQ(ListHeader(56, out), 2u);
  EXPECT_EQ(out[0], 0xf8);
  EXPECT_EQ(out[1], 56);
  ASSERT_EQ(ListHeader(1024, out), 3u);
  EXPECT_EQ(out[0], 0xf9);
  EXPECT_EQ(out[1], 0x04);
  EXPECT_EQ(out[2], 0x00);
}

}  // namespace
}  // namespace tarncore::trie
