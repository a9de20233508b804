// Kind "difficulty": BasicTests/difficulty*.json. Each case gives a parent's
// timestamp and difficulty, the child's timestamp and number, and the
// difficulty the child must have. The rule set follows from the file: the
// main network switches to the Homestead rule at 1,150,000, the Morden test
// network at 494,000, the Frontier and Homestead files use one rule
// throughout, and the Olimpic network ran the Frontier rule with a duration
// limit of 8 seconds.

#include <string>
#include <string_view>

#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/params/config.h"

namespace ethtest {
namespace {

namespace ethash = tarncore::consensus::ethash;
using support::BigInt;

bool EndsWith(std::string_view path, std::string_view name) {
  return path.size() >= name.size() && path.substr(path.size() - name.size()) == name &&
         (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
}

struct Schedule {
  std::optional<BigInt> homestead;  // first Homestead block; none: Frontier throughout
  uint64_t duration_limit = 13;
};

std::optional<Schedule> ScheduleOf(std::string_view path) {
  if (EndsWith(path, "difficultyFrontier.json")) return Schedule{};
  if (EndsWith(path, "difficultyHomestead.json") || EndsWith(path, "difficultyRopsten.json") ||
      EndsWith(path, "difficultyCustomHomestead.json"))
    return Schedule{BigInt(0)};
  if (EndsWith(path, "difficultyMainNetwork.json") || EndsWith(path, "difficultyCustomMainNetwork.json") ||
      EndsWith(path, "difficulty.json"))
    return Schedule{BigInt(1150000)};
  if (EndsWith(path, "difficultyMorden.json")) return Schedule{BigInt(494000)};
  if (EndsWith(path, "difficultyOlimpic.json")) return Schedule{std::nullopt, 8};
  return std::nullopt;
}

std::string RunCase(const rapidjson::Value& t, const Schedule& schedule) {
  auto num = [&](const char* key) -> std::optional<BigInt> {
    if (!t.HasMember(key)) return std::nullopt;
    return ParseNumber(Str(t[key]));
  };
  const auto parent_time = num("parentTimestamp"), parent_diff = num("parentDifficulty");
  const auto time = num("currentTimestamp"), number = num("currentBlockNumber"), want = num("currentDifficulty");
  if (!parent_time || !parent_diff || !time || !number || !want) return "missing or malformed field";

  tarncore::params::ChainConfig config;
  config.HomesteadBlock = schedule.homestead;
  tarncore::core::types::Header parent;
  parent.Time = *parent_time;
  parent.Difficulty = *parent_diff;
  parent.Number = *number - BigInt(1);
  const BigInt got =
      schedule.duration_limit == 13
          ? ethash::CalcDifficulty(config, *time, parent)
          : ethash::CalcDifficultyFrontier(*time, {parent.Time, parent.Number, parent.Difficulty},
                                           schedule.duration_limit);
  if (got != *want) return "difficulty " + got.String() + ", want " + want->String();
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  const auto schedule = ScheduleOf(file.path);
  if (!schedule) {
    reporter.FileFailure(file.path, "no rule schedule known for this file");
    return;
  }
  if (!file.doc.IsObject()) {
    reporter.FileFailure(file.path, "want an object of tests");
    return;
  }
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    if (!it->value.IsObject()) continue;
    reporter.Case(file, Str(it->name), "", std::nullopt, [&] { return RunCase(it->value, *schedule); });
  }
}

const bool kRegistered = RegisterKind(
    {"difficulty", "BasicTests difficulty files: the proof-of-work difficulty of a child block",
     {"BasicTests/difficulty.json", "BasicTests/difficultyCustomHomestead.json",
      "BasicTests/difficultyCustomMainNetwork.json", "BasicTests/difficultyFrontier.json",
      "BasicTests/difficultyHomestead.json", "BasicTests/difficultyMainNetwork.json",
      "BasicTests/difficultyMorden.json", "BasicTests/difficultyOlimpic.json", "BasicTests/difficultyRopsten.json"},
     Run});

}  // namespace
}  // namespace ethtest
