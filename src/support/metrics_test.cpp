/*
 * Checks how values fall into histogram buckets, how label values are escaped, and the exact text
 * written for a hand-built set of readings. The readings are filled in directly rather than taken
 * from Snapshot(), so the global registry and its enabled flag play no part.
 */
#include "support/metrics.h"

#include <gtest/gtest.h>

#include "support/metrics_text.h"

namespace support::metrics {
namespace {

// Uses values on and just past each bound, since a bound belongs to the bucket below it.
TEST(Histogram, CountsEachValueInTheFirstBucketThatHoldsIt) {
  const int64_t bounds[] = {10, 100};
  Histogram h(bounds);
  // 0 and 10 land in the first bucket, 11 and 100 in the second, 101 and 5000 in the overflow
  // bucket. The sum is 0 + 10 + 11 + 100 + 101 + 5000 = 5222.
  for (int64_t v : {0, 10, 11, 100, 101, 5000}) h.Observe(v);
  EXPECT_EQ(h.Counts(), (std::vector<uint64_t>{2, 2, 2}));
  EXPECT_EQ(h.Sum(), 5222);
}

TEST(Labelled, EscapesValuesAsTheExpositionWants) {
  EXPECT_EQ(Labelled("rpc/requests", {}), "rpc/requests");
  EXPECT_EQ(Labelled("rpc/requests", {{"method", "eth_call"}, {"transport", "http"}}),
            "rpc/requests{method=\"eth_call\",transport=\"http\"}");
  // The value holds a real quote, backslash and line feed; each comes out as two characters, the
  // line feed as a backslash and the letter n.
  EXPECT_EQ(Labelled("x", {{"v", "a\"b\\c\nd"}}), "x{v=\"a\\\"b\\\\c\\nd\"}");
}

// Compares the whole output, so the order of families, the spacing and the line ends are checked
// along with the values.
TEST(PrometheusText, EveryKindBecomesFamiliesWithTheirUnits) {
  std::map<std::string, Reading> readings;
  readings["txpool/invalid"] = {Reading::Kind::kCounter, 3, 0, Unit::kNone, "Transactions refused as invalid.", {}, {}};
  // An empty help makes the writer fall back to "Instrument chain/head/number."
  readings["chain/head/number"] = {Reading::Kind::kGauge, 42, 0, Unit::kNone, "", {}, {}};
  readings["db/user/reads"] = {Reading::Kind::kMeter, 2, 640, Unit::kBytes, "", {}, {}};
  // A meter in nanoseconds gives two families: 1'500'000'000 becomes 1.5 seconds, while the event
  // count stays the plain integer 1.
  readings["db/compact/time"] = {Reading::Kind::kMeter, 1, 1'500'000'000, Unit::kNanoseconds, "", {}, {}};
  // The 50 ns left over checks the zero padding: the fraction must read .00000005, not .5 or
  // .000000050.
  readings["chain/inserts"] = {Reading::Kind::kTimer, 4, 2'000'000'050, Unit::kNanoseconds, "", {}, {}};
  // Without a unit only the event family is expected, and its help gets no " Events." ending.
  readings["db/user/misses"] = {Reading::Kind::kMeter, 5, 5, Unit::kNone, "Absent keys.", {}, {}};
  // Buckets {1, 1, 1} are per bucket here and come out cumulative as 1, 2, 3; the last must equal
  // the _count line.
  readings["rpc/duration{method=\"eth_call\"}"] = {
      Reading::Kind::kHistogram, 3, 600'000'000, Unit::kNanoseconds, "Latency.", {100'000'000, 500'000'000},
      {1, 1, 1}};
  // Shares a family with the reading above, so HELP and TYPE appear once for both. With no
  // observations its series are still written, as zeros.
  readings["rpc/duration{method=\"eth_getBalance\"}"] = {
      Reading::Kind::kHistogram, 0, 0, Unit::kNanoseconds, "Latency.", {100'000'000, 500'000'000}, {0, 0, 0}};
  std::string out;
  AppendPrometheusText(out, readings, "quillon");
  // Order follows the exposed name, not the registry name: reads_bytes_total precedes reads_total
  // because 'b' sorts before 't'.
  EXPECT_EQ(out,
            "# HELP quillon_chain_head_number Instrument chain/head/number.\n"
            "# TYPE quillon_chain_head_number gauge\n"
            "quillon_chain_head_number 42\n"
            "# HELP quillon_chain_inserts_seconds Instrument chain/inserts.\n"
            "# TYPE quillon_chain_inserts_seconds summary\n"
            "quillon_chain_inserts_seconds_sum 2.00000005\n"
            "quillon_chain_inserts_seconds_count 4\n"
            "# HELP quillon_db_compact_time_seconds_total Instrument db/compact/time. Seconds in all.\n"
            "# TYPE quillon_db_compact_time_seconds_total counter\n"
            "quillon_db_compact_time_seconds_total 1.5\n"
            "# HELP quillon_db_compact_time_total Instrument db/compact/time. Events.\n"
            "# TYPE quillon_db_compact_time_total counter\n"
            "quillon_db_compact_time_total 1\n"
            "# HELP quillon_db_user_misses_total Absent keys.\n"
            "# TYPE quillon_db_user_misses_total counter\n"
            "quillon_db_user_misses_total 5\n"
            "# HELP quillon_db_user_reads_bytes_total Instrument db/user/reads. Bytes in all.\n"
            "# TYPE quillon_db_user_reads_bytes_total counter\n"
            "quillon_db_user_reads_bytes_total 640\n"
            "# HELP quillon_db_user_reads_total Instrument db/user/reads. Events.\n"
            "# TYPE quillon_db_user_reads_total counter\n"
            "quillon_db_user_reads_total 2\n"
            "# HELP quillon_rpc_duration_seconds Latency.\n"
            "# TYPE quillon_rpc_duration_seconds histogram\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_call\",le=\"0.1\"} 1\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_call\",le=\"0.5\"} 2\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_call\",le=\"+Inf\"} 3\n"
            "quillon_rpc_duration_seconds_sum{method=\"eth_call\"} 0.6\n"
            "quillon_rpc_duration_seconds_count{method=\"eth_call\"} 3\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_getBalance\",le=\"0.1\"} 0\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_getBalance\",le=\"0.5\"} 0\n"
            "quillon_rpc_duration_seconds_bucket{method=\"eth_getBalance\",le=\"+Inf\"} 0\n"
            "quillon_rpc_duration_seconds_sum{method=\"eth_getBalance\"} 0\n"
            "quillon_rpc_duration_seconds_count{method=\"eth_getBalance\"} 0\n"
            "# HELP quillon_txpool_invalid_total Transactions refused as invalid.\n"
            "# TYPE quillon_txpool_invalid_total counter\n"
            "quillon_txpool_invalid_total 3\n");
}

}  // namespace
}  // namespace support::metrics
