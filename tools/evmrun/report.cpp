/*
 * Renders an Outcome as one JSON line or as aligned text. A null bench means a single run, timed
 * by the outcome itself; otherwise the median replaces that time and the run count and speed are
 * added. The caller passes the benchmark's last outcome as out, since bench is read only for its
 * figures.
 */
#include "evmrun/report.h"

#include <fmt/format.h>

#include "support/hex.h"
#include "support/json_writer.h"
#include "tarncore/common/size.h"

namespace evmrun {

std::string JsonReport(const Outcome& out, const BenchOutcome* bench) {
  std::string s;
  support::JsonWriter w(s);
  w.BeginObject();
  w.Key("output").String("0x" + support::HexEncode(out.output));
  w.Key("gasUsed").Uint(out.gas_used);
  w.Key("gasLeft").Uint(out.gas_left);
  // A BigInt, so it is passed as decimal text and written as an unquoted number.
  w.Key("refund").Number(out.refund.String());
  w.Key("status").String(out.err ? "error" : "ok");
  if (out.err) w.Key("error").String(out.err.Text());
  if (out.created) w.Key("address").String(out.created->Hex());
  const auto time = bench != nullptr ? bench->median : out.elapsed;
  w.Key("timeNs").Int(time.count());
  if (bench != nullptr) {
    w.Key("runs").Int(bench->runs);
    w.Key("mgasPerSecond").Number(fmt::format("{:.1f}", bench->mgas_per_second));
  }
  w.EndObject();
  s.push_back('\n');
  return s;
}

std::string TextReport(const Outcome& out, const BenchOutcome* bench) {
  std::string s;
  auto line = [&](std::string_view name, const std::string& value) {
    // The width of 10 includes the colon: "gas used:" is 9 characters plus one space. A name
    // longer than 8 would touch its value.
    s += fmt::format("{:<10}{}\n", std::string(name) + ":", value);
  };
  line("output", "0x" + support::HexEncode(out.output));
  line("gas used", std::to_string(out.gas_used));
  line("gas left", std::to_string(out.gas_left));
  line("refund", out.refund.String());
  line("status", out.err ? "error: " + out.err.Text() : "ok");
  if (out.created) line("address", out.created->Hex());
  if (bench == nullptr) {
    line("time", tarncore::common::DurationString(out.elapsed));
  } else {
    line("runs", std::to_string(bench->runs));
    line("median", tarncore::common::DurationString(bench->median));
    line("Mgas/s", fmt::format("{:.1f}", bench->mgas_per_second));
  }
  return s;
}

}  // namespace evmrun
