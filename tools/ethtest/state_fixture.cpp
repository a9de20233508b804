/*
 * Fills a new StateDB from a JSON account map, and compares a StateDB with such a map. BuildState
 * goes through the accounts in document order and gives up at the first value it cannot parse;
 * CompareState walks the same way and returns text for the first difference. Both read numbers,
 * addresses and words through the parsers here, so spelling does not matter: "0x0a" and "10" are
 * the same balance.
 */
#include "ethtest/state_fixture.h"

#include "ethtest/runner.h"
#include "support/hex.h"

namespace ethtest {

namespace state = tarncore::core::state;
namespace common = tarncore::common;

// The prefix alone picks the base: "0x10" is sixteen, "10" is ten. Empty text and a bare "0x" are
// returned as zero before FromString sees them. The sign is not looked at here; ParseWord below
// does that for itself.
std::optional<support::BigInt> ParseNumber(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    if (text.empty()) return support::BigInt();
    return support::BigInt::FromString(text, 16);
  }
  if (text.empty()) return support::BigInt();
  return support::BigInt::FromString(text, 10);
}

namespace {

// Range is checked before conversion because a Hash holds 32 bytes: "0x1" followed by 64 zeros
// needs 257 bits and is refused.
std::optional<common::Hash> ParseWord(const rapidjson::Value& v) {
  auto n = ParseNumber(Str(v));
  if (!n || n->Sign() < 0 || n->BitLen() > 256) return std::nullopt;
  return common::BigToHash(*n);
}

std::optional<common::Address> ParseAddress(std::string_view text) {
  auto b = LenientHex(text);
  // Other lengths are refused, not padded or cut to fit.
  if (!b || b->size() != 20) return std::nullopt;
  return common::BytesToAddress(*b);
}

}  // namespace

// On an error the half-filled state is dropped and the caller gets only the error. The state is
// given a pointer to db, so db must stay alive as long as the state is used.
support::Result<std::unique_ptr<state::StateDB>> BuildState(const rapidjson::Value& alloc,
                                                             tarncore::ethdb::Database& db) {
  auto s = state::StateDB::New(common::Hash(), &db);
  if (!s) return s;
  if (!alloc.IsObject()) return support::Fail(support::Error::New("accounts are not an object"));
  for (auto it = alloc.MemberBegin(); it != alloc.MemberEnd(); ++it) {
    const auto addr = ParseAddress(Str(it->name));
    if (!addr) return support::Fail(support::Error::New("bad address " + Str(it->name)));
    const rapidjson::Value& acc = it->value;
    (*s)->CreateAccount(*addr);
    if (acc.HasMember("balance")) {
      auto b = ParseNumber(Str(acc["balance"]));
      if (!b) return support::Fail(support::Error::New("bad balance"));
      (*s)->SetBalance(*addr, *b);
    }
    if (acc.HasMember("nonce")) {
      auto n = ParseNumber(Str(acc["nonce"]));
      // Checked before Uint64() narrows the value: a nonce of 2^64 is an error.
      if (!n || !n->IsUint64()) return support::Fail(support::Error::New("bad nonce"));
      (*s)->SetNonce(*addr, n->Uint64());
    }
    if (acc.HasMember("code")) {
      auto code = LenientHex(Str(acc["code"]));
      if (!code) return support::Fail(support::Error::New("bad code"));
      // Code written as "0x" decodes to no bytes and leaves the account without a SetCode call.
      if (!code->empty()) (*s)->SetCode(*addr, std::move(*code));
    }
    if (acc.HasMember("storage") && acc["storage"].IsObject()) {
      for (auto st = acc["storage"].MemberBegin(); st != acc["storage"].MemberEnd(); ++st) {
        // Slot names go through ParseWord as values do, so "0x1" and "0x01" name the same slot.
        auto key = ParseWord(st->name);
        auto value = ParseWord(st->value);
        if (!key || !value) return support::Fail(support::Error::New("bad storage slot"));
        (*s)->SetState(*addr, *key, *value);
      }
    }
  }
  return s;
}

// expected must be a JSON object, as MemberBegin requires. Accounts the state holds beyond the
// listed ones are not reported.
std::string CompareState(state::StateDB& s, const rapidjson::Value& expected) {
  for (auto it = expected.MemberBegin(); it != expected.MemberEnd(); ++it) {
    const auto addr = ParseAddress(Str(it->name));
    if (!addr) return "bad address " + Str(it->name);
    const std::string who = Str(it->name) + ": ";
    const rapidjson::Value& acc = it->value;
    if (!s.Exist(*addr)) return who + "missing";
    if (acc.HasMember("balance")) {
      const auto want = ParseNumber(Str(acc["balance"]));
      const auto have = s.GetBalance(*addr);
      if (!want || *want != have) return who + "balance " + have.String() + ", want " + Str(acc["balance"]);
    }
    if (acc.HasMember("nonce")) {
      const auto want = ParseNumber(Str(acc["nonce"]));
      const uint64_t have = s.GetNonce(*addr);
      // The stored nonce is widened instead of narrowing the wanted one, so a wanted value above
      // 64 bits counts as a difference.
      if (!want || *want != support::BigInt::FromUint64(have)) {
        return who + "nonce " + std::to_string(have) + ", want " + Str(acc["nonce"]);
      }
    }
    if (acc.HasMember("code")) {
      const auto want = LenientHex(Str(acc["code"]));
      const auto have = s.GetCode(*addr);
      if (!want || *want != have) return who + "code 0x" + support::HexEncode(have) + ", want " + Str(acc["code"]);
    }
    if (acc.HasMember("storage") && acc["storage"].IsObject()) {
      // The loop below sees only listed slots; the two counts reveal extra ones. If the state has
      // slots 1 and 2 set and only slot 1 is listed, its value matches, but 2 against 1 is
      // reported. A slot listed as zero equals an absent one, so neither count includes zeros.
      size_t listed_nonzero = 0;
      for (auto st = acc["storage"].MemberBegin(); st != acc["storage"].MemberEnd(); ++st) {
        const auto key = ParseWord(st->name);
        const auto want = ParseWord(st->value);
        if (!key || !want) return who + "bad storage slot";
        const common::Hash have = s.GetState(*addr, *key);
        if (have != *want) return who + "slot " + Str(st->name) + " = " + have.Hex() + ", want " + Str(st->value);
        if (!want->IsZero()) ++listed_nonzero;
      }
      size_t stored = 0;
      s.ForEachStorage(*addr, [&](const common::Hash&, const common::Hash& v) {
        if (!v.IsZero()) ++stored;
        return true;
      });
      if (stored != listed_nonzero) {
        return who + std::to_string(stored) + " non-zero slots, want " + std::to_string(listed_nonzero);
      }
    }
  }
  return "";
}

}  // namespace ethtest
