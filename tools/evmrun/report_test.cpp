/*
 * Compares both report forms with exact expected text, using hand-filled results, so no bytecode
 * runs. One Outcome serves twice: as a failed creation, then without error and address beside a
 * benchmark.
 */
#include "evmrun/report.h"

#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"

namespace evmrun {
namespace {

TEST(ReportTest, FailedCreationAndBenchmarkFields) {
  Outcome out;
  out.output = {};
  out.gas_used = 100;
  out.gas_left = 0;
  out.refund = support::BigInt(24000);
  out.err = tarncore::core::vm::ErrOutOfGas;
  out.created = tarncore::common::HexToAddress("0x5dddfce53ee040d9eb21afbc0ae1bb4dbb0ba643");
  out.elapsed = std::chrono::nanoseconds(1500);
  EXPECT_EQ(JsonReport(out),
            "{\"output\":\"0x\",\"gasUsed\":100,\"gasLeft\":0,\"refund\":24000,\"status\":\"error\","
            "\"error\":\"out of gas\",\"address\":\"0x5dddfce53ee040d9eb21afbc0ae1bb4dbb0ba643\",\"timeNs\":1500}\n");

  BenchOutcome b;
  b.runs = 3;
  // Differs from elapsed (1500) so that the output shows which time was used.
  b.median = std::chrono::nanoseconds(2000);
  // Set directly, not worked out from the gas and the median; it checks that 50 prints as 50.0.
  b.mgas_per_second = 50;
  out.err = {};
  out.created.reset();
  out.output = {0xab};
  EXPECT_EQ(JsonReport(out, &b),
            "{\"output\":\"0xab\",\"gasUsed\":100,\"gasLeft\":0,\"refund\":24000,\"status\":\"ok\","
            "\"timeNs\":2000,\"runs\":3,\"mgasPerSecond\":50.0}\n");
  EXPECT_EQ(TextReport(out, &b),
            "output:   0xab\n"
            "gas used: 100\n"
            "gas left: 0\n"
            "refund:   24000\n"
            "status:   ok\n"
            "runs:     3\n"
            "median:   2µs\n"
            "Mgas/s:   50.0\n");
}

}  // namespace
}  // namespace evmrun
