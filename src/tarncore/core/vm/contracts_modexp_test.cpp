// MODEXP: results, the three prices, the Osaka bounds, and the published
// vectors of EIPs 7823 and 7883 as their state tests call them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/testutil_vectors.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::vm {
namespace {

std::vector<uint8_t> Hex(std::string_view hex) {
  auto b = support::HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(std::vector<uint8_t>{});
}

std::string Word(uint64_t v) {
  std::string s(64, '0');
  for (int i = 63; v != 0; --i, v >>= 4) s[i] = "0123456789abcdef"[v & 15];
  return s;
}

// An input of the three lengths and the hex numbers as given.
std::vector<uint8_t> Input(uint64_t base_len, uint64_t exp_len, uint64_t mod_len, std::string_view rest = "") {
  return Hex(Word(base_len) + Word(exp_len) + Word(mod_len) + std::string(rest));
}

TEST(Modexp, Results) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::string want;
    bool past_osaka_bounds = false;
  } cases[] = {
      // EIP-198's examples: Fermat's little theorem; an empty base.
      {"3^(p-1) mod p", Input(1, 32, 32, "03fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e"
                                         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"),
       Word(1)},
      {"empty base", Input(0, 32, 32, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2e"
                                      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"),
       Word(0)},
      {"0^0 is 1", Input(1, 1, 1, "000005"), "01"},
      {"anything mod 1 is 0", Input(1, 1, 1, "050701"), "00"},
      {"zero modulus", Input(1, 1, 2, "05070000"), "0000"},
      {"no modulus, no output", Input(1, 1, 0, "0507"), ""},
      {"no modulus, an exponent of 2^42 bytes", Input(0, uint64_t{1} << 42, 0), "", true},
      {"result padded to the modulus length", Input(1, 1, 4, "0203000000ff"), "00000008"},
      // Missing bytes read as zeros: the modulus 01 is read as 0x0100.
      {"truncated input", Input(1, 1, 2, "020301"), "0008"},
      {"even modulus", Input(1, 1, 1, "0307" "0a"), "07"},  // 3^7 = 2187 = 7 mod 10
  };
  for (const auto& c : cases) {
    for (const auto* p : {&kModexpByzantium, &kModexpBerlin, &kModexpOsaka}) {
      if (p == &kModexpOsaka && c.past_osaka_bounds) continue;
      const auto out = p->Run(c.input);
      ASSERT_TRUE(out.has_value()) << c.name;
      EXPECT_EQ(support::HexEncode(*out), c.want) << c.name;
    }
  }
}

TEST(Modexp, Prices) {
  const std::string big = std::string(64, 'f');
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint64_t byzantium, berlin, osaka;
  } cases[] = {
      // EIP-198: mult_complexity(32) * 255 / 20.
      {"EIP-198 example", Input(1, 32, 32, "03" + std::string(56, 'f') + "fffffc2e"), 13056, 1360, 4080},
      {"all empty", Input(0, 0, 0), 0, 200, 500},
      {"zero exponent", Input(32, 1, 32), 51, 200, 500},
      // 8 * (40 - 32) + 0 iterations: the exponent's first 32 bytes are zero.
      {"long zero exponent", Input(8, 40, 8), 64 * 64 / 20, 200, 16 * 128},
      // 8 * (40 - 32) + 7: the top bit of the exponent's first 32 bytes is
      // bit 7 (their last byte is 0x80). Osaka counts 16 per byte past 32.
      {"long exponent", Input(8, 40, 8, std::string(16, '0') + std::string(62, '0') + "80"), 64 * 71 / 20, 200,
       16 * (128 + 7)},
      {"Byzantium's middle band", Input(100, 1, 100), (100 * 100 / 4 + 96 * 100 - 3072) / 20, 200, 500},
      {"Byzantium's top band", Input(2000, 1, 1), (2000 * 2000 / 16 + 480 * 2000 - 199680) / 20, 62500 / 3,
       2 * 250 * 250},
      {"modulus of 2^64 bytes", Hex(Word(0) + Word(0) + std::string(47, '0') + "1" + std::string(16, '0')),
       UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {"lengths of 2^256 - 1", Hex(big + big + big), UINT64_MAX, UINT64_MAX, UINT64_MAX},
      // Byzantium prices nothing without a base or modulus, however long the exponent.
      {"long exponent alone", Hex(Word(0) + big + Word(0)), 0, 200, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kModexpByzantium.RequiredGas(c.input), c.byzantium) << c.name;
    EXPECT_EQ(kModexpBerlin.RequiredGas(c.input), c.berlin) << c.name;
    EXPECT_EQ(kModexpOsaka.RequiredGas(c.input), c.osaka) << c.name;
  }
}

// EIP-7823: from Osaka a length over 1024 bytes fails, whatever the others.
TEST(Modexp, OsakaBounds) {
  for (const auto& lengths : {std::array<uint64_t, 3>{1025, 1, 1}, {1, 1025, 1}, {1, 1, 1025}, {1025, 0, 0},
                              {0, uint64_t{1} << 42, 0}}) {
    const auto input = Input(lengths[0], lengths[1], lengths[2]);
    EXPECT_EQ(kModexpOsaka.Run(input).error(), ErrModexpInputTooLong);
    EXPECT_TRUE(kModexpBerlin.Run(input).has_value());
  }
  EXPECT_TRUE(kModexpOsaka.Run(Input(1024, 1024, 1024)).has_value());
}

// The call's gas limit when code is the recording contract, else nullopt.
std::optional<uint64_t> RecorderGas(std::string_view code) {
  constexpr std::string_view kHead = "0x3660006000375a6000600036600060006005";
  constexpr std::string_view kTail = "f15a906000553d60015561007a0190036002553d600060003e3d600020600355";
  if (!code.starts_with(kHead) || !code.ends_with(kTail)) return std::nullopt;
  const std::string_view push = code.substr(kHead.size(), code.size() - kHead.size() - kTail.size());
  if (push.size() < 4 || push.substr(0, 1) != "6") return std::nullopt;
  return std::stoull(std::string(push.substr(2)), nullptr, 16);
}

uint64_t Slot(const support::JsonValue& storage, const char* key) {
  const support::JsonValue* v = storage.Find(key);
  return v == nullptr ? 0 : std::stoull(v->text(), nullptr, 16);
}

// The state tests of EIPs 7823 and 7883 call MODEXP from a contract that
// stores the call's success (slot 0), the output's length (1), the gas the
// call used (2) and the Keccak-256 of the output (3). Each post state thus
// states the contract's result and price for its input, under Osaka and
// under Prague (EIP-2565's price).
TEST(Modexp, StateTestVectors) {
  const std::filesystem::path root = testutil::ForkVectorsPath("osaka/state_tests/osaka");
  if (!std::filesystem::exists(root)) GTEST_SKIP() << testutil::MissingForkVectorsMessage();
  int checked = 0;
  for (const char* dir : {"eip7883_modexp_gas_increase", "eip7823_modexp_upper_bounds"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      if (entry.path().extension() != ".json") continue;
      const std::string text = testutil::ReadForkVectors(entry.path()).value();
      const auto doc = support::ParseJson(text);
      ASSERT_TRUE(doc.has_value()) << entry.path();
      for (size_t t = 0; t < doc->size(); ++t) {
        const support::JsonValue& test = (*doc)[t];
        const std::string& name = doc->keys()[t];
        const support::JsonValue& post = *test.Find("post");
        for (size_t f = 0; f < post.size(); ++f) {
          const std::string& fork = post.keys()[f];
          const PrecompiledContract& modexp = fork == "Osaka" ? kModexpOsaka : kModexpBerlin;
          for (const support::JsonValue& result : post[f].items()) {
            const size_t data_index = std::stoul((*result.Find("indexes")->Find("data")).text());
            const auto input = Hex(std::string_view((*test.Find("transaction")->Find("data"))[data_index].text()).substr(2));
            const support::JsonValue& state = *result.Find("state");
            for (size_t a = 0; a < state.size(); ++a) {
              const auto call_gas = RecorderGas(state[a].Find("code")->text());
              if (!call_gas) continue;
              const support::JsonValue& storage = *state[a].Find("storage");
              // A transaction given too little gas to record anything.
              if (storage.size() == 0) continue;
              const uint64_t gas = modexp.RequiredGas(input);
              auto out = gas <= *call_gas ? modexp.Run(input) : support::Fail(ErrOutOfGas);
              const bool ok = out.has_value();
              const std::vector<uint8_t> ret = ok ? *out : std::vector<uint8_t>{};
              const auto hash = crypto::Keccak256(ret);
              const std::string context = name + " [" + fork + "]";
              EXPECT_EQ(Slot(storage, "0x00"), ok ? 1u : 0u) << context;
              EXPECT_EQ(Slot(storage, "0x01"), ret.size()) << context;
              EXPECT_EQ(Slot(storage, "0x02"), ok ? gas : *call_gas) << context;
              const support::JsonValue* h = storage.Find("0x03");
              ASSERT_NE(h, nullptr) << context;
              EXPECT_EQ(h->text(), "0x" + support::HexEncode(hash)) << context;
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace tarncore::core::vm
