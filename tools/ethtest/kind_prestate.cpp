// Kind "prestate": for every BlockchainTests case, the state built from its
// "pre" accounts and committed has the root in "genesisBlockHeader"'s
// "stateRoot". A check of the world state on its own, before blocks run.

#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "tarncore/ethdb/memory_database.h"

namespace ethtest {
namespace {

void Run(const TestFile& file, Reporter& reporter) {
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& test = it->value;
    if (!test.IsObject() || !test.HasMember("pre") || !test.HasMember("genesisBlockHeader")) continue;
    const std::string network = test.HasMember("network") ? Str(test["network"]) : "";
    reporter.Case(file, Str(it->name), network, std::nullopt, [&]() -> std::string {
      tarncore::ethdb::MemDatabase db;
      auto state = BuildState(test["pre"], db);
      if (!state) return state.error().Text();
      auto root = (*state)->Commit(false);
      if (!root) return "commit: " + root.error().Text();
      const std::string want = Str(test["genesisBlockHeader"]["stateRoot"]);
      if (root->Hex() != want) return "state root " + root->Hex() + ", want " + want;
      // Read back from the committed database.
      auto reopened = tarncore::core::state::StateDB::New(*root, &db);
      if (!reopened) return "reopen: " + reopened.error().Text();
      return CompareState(**reopened, test["pre"]);
    });
  }
}

const bool kRegistered =
    RegisterKind({"prestate", "world states built from BlockchainTests \"pre\" (state roots)", {"BlockchainTests"}, Run});

}  // namespace
}  // namespace ethtest
