#include "evmrun/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "evmrun/trace_writer.h"
#include "support/hex.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/crypto/crypto.h"

namespace evmrun {
namespace {

std::vector<uint8_t> Hex(std::string_view h) { return *support::HexDecode(h); }
std::string Word(uint64_t v) { return support::HexEncode(Uint256(v).Bytes32()); }

struct CallCase {
  const char* name;
  const char* code;
  const char* input;
  Fork fork;
  uint64_t gas;
  std::string output;
  uint64_t gas_used;
  const char* err;  // "" for success
};

TEST(WorldTest, CallsRunTheReceiversCode) {
  const CallCase cases[] = {
      // 1 + 2 stored at 0 and returned: 5 pushes, ADD, MSTORE with 3 for the first word.
      {"add", "600160020160005260206000f3", "", Fork::EIP158, kDefaultGas, Word(3), 24, ""},
      {"calldata echo", "60003560005260206000f3", "00000000000000000000000000000000000000000000000000000000000000ff",
       Fork::EIP158, kDefaultGas, Word(255), 21, ""},
      // 2 ** 0x100: the exponent's two bytes cost 10 each before EIP158, 50 after.
      {"exp frontier", "61010060020a00", "", Fork::Frontier, kDefaultGas, "", 36, ""},
      {"exp eip150", "61010060020a00", "", Fork::EIP150, kDefaultGas, "", 36, ""},
      {"exp eip158", "61010060020a00", "", Fork::EIP158, kDefaultGas, "", 116, ""},
      {"invalid opcode", "6001fe", "", Fork::Homestead, 1000, "", 1000, "invalid opcode 0xfe"},
      {"out of gas", "600160020100", "", Fork::EIP158, 8, "", 8, "out of gas"},
      {"jump into push data", "600456605b00", "", Fork::EIP158, 1000, "", 1000,
       "invalid jump destination (JUMPDEST) 4"},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.code = Hex(c.code);
    s.input = Hex(c.input);
    s.fork = c.fork;
    s.gas = c.gas;
    auto out = RunOnce(s);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(support::HexEncode(out->output), c.output);
    EXPECT_EQ(out->gas_used, c.gas_used);
    EXPECT_EQ(out->gas_left, c.gas - c.gas_used);
    EXPECT_EQ(out->err ? out->err.Text() : "", c.err);
    EXPECT_FALSE(out->created.has_value());
  }
}

TEST(WorldTest, PresetStorageIsReadAndClearingItIsRefunded) {
  Scenario s;
  s.storage = {{1, 42}, {2, 5}};
  // SLOAD 1 and return it: SLOAD costs 200 from EIP150 on.
  s.code = Hex("60015460005260206000f3");
  auto read = RunOnce(s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(support::HexEncode(read->output), Word(42));
  EXPECT_EQ(read->gas_used, 218u);

  // Clearing slot 2 costs 5000 and adds 15000 to the refund counter.
  s.code = Hex("6000600255");
  auto clear = RunOnce(s);
  ASSERT_TRUE(clear.has_value());
  EXPECT_FALSE(clear->err);
  EXPECT_EQ(clear->gas_used, 5006u);
  EXPECT_EQ(clear->refund, support::BigInt(15000));
}

TEST(WorldTest, ValueMovesFromTheSenderToTheReceiver) {
  Scenario s;
  s.value = 1000;
  s.code = Hex("3460005260206000f3");  // returns CALLVALUE
  auto world = World::New(s);
  ASSERT_TRUE(world.has_value());
  const support::BigInt before = (*world)->state().GetBalance(kSender);
  const Outcome out = (*world)->Run(s);
  EXPECT_EQ(support::HexEncode(out.output), Word(1000));
  EXPECT_EQ((*world)->state().GetBalance(kReceiver), support::BigInt(1000));
  EXPECT_EQ((*world)->state().GetBalance(kSender), before - support::BigInt(1000));
}

TEST(WorldTest, CreateStoresTheReturnedCode) {
  Scenario s;
  s.create = true;
  s.code = Hex("60aa60005360016000f3");  // returns the one byte 0xaa
  auto world = World::New(s);
  ASSERT_TRUE(world.has_value());
  const Outcome out = (*world)->Run(s);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(support::HexEncode(out.output), "aa");
  ASSERT_TRUE(out.created.has_value());
  EXPECT_EQ(*out.created, tarncore::crypto::CreateAddress(kSender, 0));
  EXPECT_EQ((*world)->state().GetCode(*out.created), Hex("aa"));
  EXPECT_EQ(out.gas_used, 18u + 200u);  // init code plus 200 per byte deposited
}

TEST(WorldTest, BenchRepeatsOnFreshState) {
  Scenario s;
  s.storage = {{0, 7}};
  // Adds one to slot 0 and returns the new value: on a shared state the
  // repetitions would count up.
  s.code = Hex("600160005401806000556000526020" "6000f3");
  auto b = Bench(s, 5);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->runs, 5);
  EXPECT_EQ(support::HexEncode(b->last.output), Word(8));
  EXPECT_GT(b->median.count(), 0);
  EXPECT_GT(b->mgas_per_second, 0);
}

// Remembers the deepest frame that ran.
class DepthProbe final : public tarncore::core::vm::Tracer {
 public:
  support::Error CaptureState(tarncore::core::vm::EVM&, uint64_t, tarncore::core::vm::OpCode, uint64_t, uint64_t,
                              const tarncore::core::vm::Memory&, const tarncore::core::vm::Stack&,
                              const tarncore::core::vm::Contract&, int depth, const support::Error&) override {
    max_depth = std::max(max_depth, depth);
    return {};
  }
  int max_depth = 0;
};

TEST(WorldTest, SelfCallsNestUpToTheDepthLimit) {
  // Each frame calls its own address with all but 64 of its gas. Under
  // Frontier rules nothing holds gas back, so the chain is stopped by the
  // depth limit: the call made from frame 1025 is refused and frame 1025
  // carries on as if the call had failed.
  Scenario s;
  s.fork = Fork::Frontier;
  s.gas = 200'000;
  s.code = Hex("600060006000600060003060405a03f1");
  // Traced, so the chain also runs through the tracing loop; on the 8 MiB
  // stack of the test's thread, in every build.
  DepthProbe probe;
  auto out = RunOnce(s, &probe);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->err);
  EXPECT_EQ(probe.max_depth, 1025);
}

TEST(WorldTest, ForkNamesAndRules) {
  for (const char* name : {"Frontier", "homestead", "EIP150", "eip158", "Byzantium", "Petersburg", "istanbul", "berlin",
                           "London", "shanghai", "Cancun", "osaka"}) {
    auto fork = ParseFork(name);
    ASSERT_TRUE(fork.has_value()) << name;
    EXPECT_TRUE(std::equal(ForkName(*fork).begin(), ForkName(*fork).end(), name, name + std::strlen(name),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }));
  }
  EXPECT_EQ(ParseFork("ConstantinopleFix"), Fork::Petersburg);
  EXPECT_EQ(ParseFork("Amsterdam").error().Text(),
            "unknown fork \"Amsterdam\" (want Frontier, Homestead, EIP150, EIP158, Byzantium, Constantinople, Petersburg, "
            "Istanbul, Berlin, London, Paris, Shanghai, Cancun, Prague or Osaka)");
  const support::BigInt one(1);
  EXPECT_FALSE(ChainConfigFor(Fork::Frontier).IsHomestead(one));
  EXPECT_TRUE(ChainConfigFor(Fork::Homestead).IsHomestead(one));
  EXPECT_FALSE(ChainConfigFor(Fork::Homestead).IsEIP150(one));
  EXPECT_TRUE(ChainConfigFor(Fork::EIP150).IsEIP150(one));
  EXPECT_FALSE(ChainConfigFor(Fork::EIP150).IsEIP158(one));
  EXPECT_TRUE(ChainConfigFor(Fork::EIP158).IsEIP158(one));
  EXPECT_EQ(ChainConfigFor(Fork::Petersburg).ForkByNumber(one), Fork::Petersburg);
  EXPECT_EQ(ChainConfigFor(Fork::Istanbul).ForkByNumber(one), Fork::Istanbul);
  EXPECT_EQ(ChainConfigFor(Fork::Berlin).ForkByNumber(one), Fork::Berlin);
  EXPECT_EQ(ChainConfigFor(Fork::London).ForkByNumber(one), Fork::London);
}

TEST(TraceWriterTest, PrintsOneLinePerStepWithWrittenSlots) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  TraceWriter tracer(f, {});
  Scenario s;
  s.code = Hex("6007600155");  // SSTORE 7 at slot 1, then STOP past the end
  auto out = RunOnce(s, &tracer);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(tracer.steps(), 4u);

  std::string text(4096, '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  const std::string slot = "0000000000000000000000000000000000000000000000000000000000000001";
  const std::string seven = "0000000000000000000000000000000000000000000000000000000000000007";
  EXPECT_EQ(text,
            "{\"pc\":0,\"op\":\"PUSH1\",\"gas\":9999997,\"gasCost\":3,\"depth\":1,\"stack\":[],\"memory\":\"\","
            "\"storage\":{}}\n"
            "{\"pc\":2,\"op\":\"PUSH1\",\"gas\":9999994,\"gasCost\":3,\"depth\":1,\"stack\":[\"0x7\"],\"memory\":\"\","
            "\"storage\":{}}\n"
            "{\"pc\":4,\"op\":\"SSTORE\",\"gas\":9979994,\"gasCost\":20000,\"depth\":1,\"stack\":[\"0x7\",\"0x1\"],"
            "\"memory\":\"\",\"storage\":{\"" + slot + "\":\"" + seven + "\"}}\n"
            "{\"pc\":5,\"op\":\"STOP\",\"gas\":9979994,\"gasCost\":0,\"depth\":1,\"stack\":[],\"memory\":\"\","
            "\"storage\":{\"" + slot + "\":\"" + seven + "\"}}\n");
}

}  // namespace
}  // namespace evmrun
