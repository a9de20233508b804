/*
 * Checks two time points against whole expected file names, so a change to padding, separators or
 * letter case fails.
 */
#include "tarncore/accounts/keystore/key_file_name.h"

#include <gtest/gtest.h>

namespace tarncore::accounts::keystore {
namespace {

TEST(KeyFileName, UtcTimeWithHyphensAndNanoseconds) {
  using namespace std::chrono;
  const auto addr = common::HexToAddress("0x7EF5A6135F1FD6A02593EEDC869C6D41D934AEF8");
  struct Case {
    system_clock::time_point t;
    std::string want;
  };
  // The 999 nanoseconds must be padded to 000000999, and the epoch must still print nine zeros.
  const Case cases[] = {
      {system_clock::time_point(seconds(1136214245) + nanoseconds(999)),
       "UTC--2006-01-02T15-04-05.000000999Z--7ef5a6135f1fd6a02593eedc869c6d41d934aef8"},
      {system_clock::time_point(seconds(0)),
       "UTC--1970-01-01T00-00-00.000000000Z--7ef5a6135f1fd6a02593eedc869c6d41d934aef8"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyFileName(addr, c.t), c.want);
}

}  // namespace
}  // namespace tarncore::accounts::keystore
