/*
 * Builds a key file's name from a UTC timestamp with nanoseconds and the address in hex.
 */
#include "tarncore/accounts/keystore/key_file_name.h"

#include <ctime>

#include "support/go_format.h"
#include "support/hex.h"

namespace tarncore::accounts::keystore {

std::string KeyFileName(const common::Address& address, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since_epoch = t.time_since_epoch();
  // duration_cast truncates toward zero, so a quarter second before 1970 gives 0 seconds and
  // -250000000 nanoseconds. The adjustment below turns that into -1 and 750000000, printed as
  // 1969-12-31T23-59-59.750000000Z.
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
  if (nanos.count() < 0) {  // times before 1970 still print a non-negative fraction
    secs -= seconds(1);
    nanos += seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return "UTC--" +
         support::GoFormat("%04d-%02d-%02dT%02d-%02d-%02d.%09d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_hour, tm.tm_min, tm.tm_sec, nanos.count(), "Z") +
         "--" + support::HexEncode(address.array());
}

}  // namespace tarncore::accounts::keystore
